# The channels state's types for views, the rails' forms, the channel list's model and the
# forum screens' models.
list(APPEND MARLUNE_UI_SOURCES
  features/channels/presentation/channels_qml.h
  features/channels/presentation/channel_list_model.cpp
  features/channels/presentation/channel_list_model.h
  features/channels/presentation/channel_forms_qml.cpp
  features/channels/presentation/channel_forms_qml.h
  features/channels/presentation/channel_settings_qml.cpp
  features/channels/presentation/channel_settings_qml.h
  features/channels/presentation/channel_opening.cpp
  features/channels/presentation/channel_opening.h
  features/channels/presentation/forum_views_qml.cpp
  features/channels/presentation/forum_views_qml.h
  features/channels/presentation/server_rail_qml.cpp
  features/channels/presentation/server_rail_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
