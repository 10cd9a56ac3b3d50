# The servers state's types for views.
list(APPEND MARLUNE_UI_SOURCES features/servers/state/servers_qml.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
