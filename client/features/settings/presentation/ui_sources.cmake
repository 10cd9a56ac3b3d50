# The security settings' rules and the two-factor status for views.
list(APPEND MARLUNE_UI_SOURCES
  features/settings/presentation/security_qml.cpp features/settings/presentation/security_qml.h
  features/settings/presentation/settings_qml_types.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
