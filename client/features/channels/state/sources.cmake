# The channels state (loading, streams, counts, selection) and the categories state.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channels_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_state.h
  ${CMAKE_CURRENT_LIST_DIR}/channels_counting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_notifications.h
  ${CMAKE_CURRENT_LIST_DIR}/channels_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_views.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_mobile_chat_open.h
  ${CMAKE_CURRENT_LIST_DIR}/categories_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/categories_state.h
)
# The channel list's decisions: reorder plans, badges, menus, the narrow chat page.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel_list_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_list_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/acknowledged_nsfw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acknowledged_nsfw.h
)
# The channel settings page's and the override editor's decisions.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel_settings_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_settings_rules.h
)
