# The security settings' rules and the QR code view for views.
list(APPEND MARLUNE_UI_SOURCES
  features/settings/presentation/security_qml.cpp features/settings/presentation/security_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
