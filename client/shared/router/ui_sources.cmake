# The root view's controller and the root navigator's key.
list(APPEND MARLUNE_UI_SOURCES
  shared/router/navigator_key.cpp shared/router/navigator_key.h
  shared/router/root_controller.cpp shared/router/root_controller.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
