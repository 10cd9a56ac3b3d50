# Providers of the API client and its companions.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_providers.h
)
