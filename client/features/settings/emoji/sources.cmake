# The emoji tab's upload rules.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/emoji_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emoji_rules.h
)
