# Snack bars, safe link opening, error texts, themed icons and the crop area for views.
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/frame_ui.cpp shared/widgets/frame_ui.h
  shared/widgets/image_crop.cpp shared/widgets/image_crop.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/LoadingRunner.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
# The in-app toast service, drawn over the root navigator's page.
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/notification_service.cpp shared/widgets/notification_service.h
)
# The QR code view, and the clipboard and dialog host of views.
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/qr_code_view.cpp shared/widgets/qr_code_view.h
  shared/widgets/encryption_views_qml.cpp shared/widgets/encryption_views_qml.h
)
# A picture decoded from bytes in memory (decrypted attachments, the lightbox).
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/bytes_image.cpp shared/widgets/bytes_image.h
)
# The shared popup menu, opened at a point.
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/context_menu_qml.cpp shared/widgets/context_menu_qml.h
)
# The named image caches' provider for views (avatars, server icons).
list(APPEND MARLUNE_UI_SOURCES
  shared/widgets/image_cache_provider.cpp shared/widgets/image_cache_provider.h
)
