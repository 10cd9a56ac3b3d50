# Providers the frame reads of the desktop integration: the pending invite code,
# the theme mode, accent colour and density, the notification, privacy and
# window preferences, and the one-shot requests of tapped notifications.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notification_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_requests.h
  ${CMAKE_CURRENT_LIST_DIR}/pending_invite.h
  ${CMAKE_CURRENT_LIST_DIR}/preference_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preference_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/theme_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_providers.h
)
target_link_libraries(marlune_core PUBLIC Qt6::DBus)
