# The public server directory's list model.
list(APPEND MARLUNE_UI_SOURCES
  features/discovery/presentation/discovery_qml.cpp
  features/discovery/presentation/discovery_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
