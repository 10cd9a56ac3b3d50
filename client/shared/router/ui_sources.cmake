# The root navigator's key.
list(APPEND MARLUNE_UI_SOURCES shared/router/navigator_key.cpp shared/router/navigator_key.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
