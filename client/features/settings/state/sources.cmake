# The trusted devices' state (the list views bind to and its load phase) and
# the hidden direct messages of each account.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hidden_dms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidden_dms.h
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.h
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.cpp
)
