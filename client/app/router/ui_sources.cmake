# The root view's controller and path navigation for views.
list(APPEND MARLUNE_UI_SOURCES app/router/root_controller.cpp app/router/root_controller.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
