# List models that mirror a notifier's list by keyed diffs, the answer of an
# asynchronous operation called from a view, and the providers views may
# reload by name.
find_package(Qt6 REQUIRED COMPONENTS Qml)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer.h
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/keyed_list_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sending.h
  ${CMAKE_CURRENT_LIST_DIR}/provider_reload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_reload.h
)
target_link_libraries(marlune_core PUBLIC Qt6::Qml)
