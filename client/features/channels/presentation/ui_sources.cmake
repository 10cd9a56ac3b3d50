# The channels state's types for views, the channel list's model and the
# forum screens' models.
list(APPEND MARLUNE_UI_SOURCES
  features/channels/presentation/channels_qml.h
  features/channels/presentation/channel_list_model.cpp
  features/channels/presentation/channel_list_model.h
  features/channels/presentation/forum_views_qml.cpp
  features/channels/presentation/forum_views_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
