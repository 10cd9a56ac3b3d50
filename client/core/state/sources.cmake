# List models that mirror a notifier's list by keyed diffs, and the answer of
# an asynchronous operation called from a view.
find_package(Qt6 REQUIRED COMPONENTS Qml)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer.h
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.cpp
)
target_link_libraries(marlune_core PUBLIC Qt6::Qml)
