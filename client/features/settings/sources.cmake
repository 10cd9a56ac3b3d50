# The security settings' rules and texts and the two-factor status.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.h
)
