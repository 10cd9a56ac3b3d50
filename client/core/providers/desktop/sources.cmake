# Providers the frame reads of the desktop integration: the pending invite code,
# the theme mode, accent colour and density, the notification, privacy and
# window preferences, start at login, the one-shot requests of tapped
# notifications, and the update state.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autostart_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_requests.h
  ${CMAKE_CURRENT_LIST_DIR}/pending_invite.h
  ${CMAKE_CURRENT_LIST_DIR}/preference_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preference_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/theme_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/update_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_state.h
)
target_link_libraries(marlune_core PUBLIC Qt6::DBus)
