# List models that mirror a notifier's list by keyed diffs.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.cpp
)
