# Start-up: the checks before the root view and the fatal start-up screens.
list(APPEND MARLUNE_UI_SOURCES app/startup/startup.cpp app/startup/startup.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
