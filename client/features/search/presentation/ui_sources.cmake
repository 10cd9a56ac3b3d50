# The search page's model.
list(APPEND MARLUNE_UI_SOURCES
  features/search/presentation/search_views_qml.cpp
  features/search/presentation/search_views_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
