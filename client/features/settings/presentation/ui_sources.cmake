# The security settings' rules and the two-factor status for views.
list(APPEND MARLUNE_UI_SOURCES
  features/settings/presentation/security_qml.cpp features/settings/presentation/security_qml.h
  features/settings/presentation/settings_qml_types.h
)
# The user settings screen's sections, search, footer and anchors for views;
# the footer shows the project's version and this build number.
set(MARLUNE_BUILD_NUMBER 1 CACHE STRING "The build number the settings footer shows")
list(APPEND MARLUNE_UI_SOURCES
  features/settings/presentation/settings_screen_qml.cpp
  features/settings/presentation/settings_screen_qml.h
  features/settings/presentation/preferences_qml.cpp
  features/settings/presentation/preferences_qml.h
  features/settings/presentation/theme_settings_qml.cpp
  features/settings/presentation/theme_settings_qml.h
  features/settings/presentation/voice_settings_qml.cpp
  features/settings/presentation/voice_settings_qml.h
  features/settings/presentation/profile_settings_qml.cpp
  features/settings/presentation/profile_settings_qml.h
  features/settings/presentation/account_data_qml.cpp
  features/settings/presentation/account_data_qml.h
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/settings_screen_qml.cpp PROPERTIES
  COMPILE_DEFINITIONS "MARLUNE_APP_VERSION=${PROJECT_VERSION};MARLUNE_BUILD_NUMBER=${MARLUNE_BUILD_NUMBER}")
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
# The server settings page's model (keyed lists, the members behind their
# filter) and its rules for views.
list(APPEND MARLUNE_UI_SOURCES
  features/settings/presentation/server_settings_qml.cpp
  features/settings/presentation/server_settings_qml.h
)
