# The server settings page's rules: tabs, overview edits, transfer, roles,
# members, bans and mutes.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/server_settings_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_settings_rules.h
)
