# The choice of error card for a failure.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error_card_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_card_choice.h
)
