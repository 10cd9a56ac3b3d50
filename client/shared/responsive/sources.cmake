# The narrow-layout test.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/responsive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/responsive.h
)
