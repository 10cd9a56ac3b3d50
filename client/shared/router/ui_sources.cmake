# The root view's controller.
list(APPEND MARLUNE_UI_SOURCES shared/router/root_controller.cpp shared/router/root_controller.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
