# The shared presence stream every presence listener of the client uses.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presence_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presence_stream.h
)
