# Desktop integration the frame starts: the system tray, desktop notifications
# over the freedesktop notification service, invite links with the hand-over
# from later starts, where notification taps lead, and the update check.
find_package(Qt6 REQUIRED COMPONENTS DBus Widgets)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/deep_link_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link_service.h
  ${CMAKE_CURRENT_LIST_DIR}/extra_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extra_windows.h
  ${CMAKE_CURRENT_LIST_DIR}/in_app_toast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/in_app_toast.h
  ${CMAKE_CURRENT_LIST_DIR}/invite_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invite_link.h
  ${CMAKE_CURRENT_LIST_DIR}/link_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_handoff.h
  ${CMAKE_CURRENT_LIST_DIR}/native_notification_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_notification_service.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_payloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_payloads.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_router.h
  ${CMAKE_CURRENT_LIST_DIR}/permission_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permission_service.h
  ${CMAKE_CURRENT_LIST_DIR}/portal_setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_setting.h
  ${CMAKE_CURRENT_LIST_DIR}/system_tray_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_tray_service.h
  ${CMAKE_CURRENT_LIST_DIR}/update_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_service.h
)
qt_add_resources(marlune_core marlune_desktop_assets
  PREFIX /
  BASE ${CMAKE_CURRENT_LIST_DIR}
  FILES ${CMAKE_CURRENT_LIST_DIR}/assets/icons/app_icon.png
)
target_link_libraries(marlune_core PUBLIC Qt6::DBus Qt6::Widgets)
# The update check reads the release documents by the launcher's rules.
target_link_libraries(marlune_core PRIVATE marlune_release_documents)
