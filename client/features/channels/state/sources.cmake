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
