# Client model types shared by the API client and the features.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user.h
)
