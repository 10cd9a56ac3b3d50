# The servers state, the server organisation and rail layout, and the member,
# role and permission providers; the notification levels, custom emoji and the
# server settings screens' state.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/servers_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servers_state.h
  ${CMAKE_CURRENT_LIST_DIR}/server_permissions.h
  ${CMAKE_CURRENT_LIST_DIR}/server_organization_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_organization_state.h
  ${CMAKE_CURRENT_LIST_DIR}/server_rail_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_rail_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/servers_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servers_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/content_resets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_resets.h
  ${CMAKE_CURRENT_LIST_DIR}/emoji_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emoji_state.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_preferences.h
  ${CMAKE_CURRENT_LIST_DIR}/server_settings_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_settings_state.h
)
