# The friends state's types for views and the friends panel's model.
list(APPEND MARLUNE_UI_SOURCES
  features/friends/presentation/friends_qml.cpp
  features/friends/presentation/friends_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
