# Other users' profiles, fetched by id and kept for a while.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/user_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/user_profile.h
)
# A member's roles in a server, for the profile panel and the manage roles dialog.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/member_roles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/member_roles.h
)
# What the profile panel derives.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/profile_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/profile_rules.h
)
# The profile's invite over a direct message, its call and its direct message.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/profile_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/profile_actions.h
)
