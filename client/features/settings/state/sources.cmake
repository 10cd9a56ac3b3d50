# The trusted devices' state: the list views bind to and its load phase.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.h
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.cpp
)
