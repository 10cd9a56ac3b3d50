# The friends feature's state: the friends, requests and presence of friends.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_notifier.h
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/friends_state.h
)
# What the friends panel and the add-friend dialog decide.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/friends_panel_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/friends_panel_rules.h
)
