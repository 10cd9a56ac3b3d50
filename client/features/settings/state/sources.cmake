# The anchors a settings panel offers the sidebar, the trusted devices' state (the list views bind to and its load phase),
# the hidden direct messages of each account, and the update state with the
# hand-over to the launcher.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hidden_dms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidden_dms.h
  ${CMAKE_CURRENT_LIST_DIR}/section_anchors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/section_anchors.h
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.h
  ${CMAKE_CURRENT_LIST_DIR}/trusted_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_state.h
  ${CMAKE_CURRENT_LIST_DIR}/update_state.cpp
)
