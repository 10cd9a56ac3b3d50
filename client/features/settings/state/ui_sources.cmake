# The trusted devices' state and the list model type for views.
list(APPEND MARLUNE_UI_SOURCES features/settings/state/trusted_devices_qml.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
