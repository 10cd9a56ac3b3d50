# The friends feature's state: so far the hidden direct messages.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/hidden_dms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/hidden_dms.h
)
