# The sign-in and key state flags read by the router.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crypto_state.h
)
