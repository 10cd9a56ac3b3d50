# The channels state's types for views and the channel list's model.
list(APPEND MARLUNE_UI_SOURCES
  features/channels/presentation/channels_qml.h
  features/channels/presentation/channel_list_model.cpp
  features/channels/presentation/channel_list_model.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
