# The router as the sign-in and key states set it.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/router_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router_provider.h
)
