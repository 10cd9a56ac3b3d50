# The emoji tab's grid and upload flow.
list(APPEND MARLUNE_UI_SOURCES
  features/settings/emoji/emoji_management_qml.cpp
  features/settings/emoji/emoji_management_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
