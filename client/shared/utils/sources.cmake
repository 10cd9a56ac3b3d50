# Text rules shared by views: the avatar letters.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/initials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/initials.h
)
