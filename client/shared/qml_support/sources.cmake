# What views and C++ share for calling operations: the answer of an
# asynchronous operation.
find_package(Qt6 REQUIRED COMPONENTS Qml)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer.h
)
target_link_libraries(marlune_core PUBLIC Qt6::Qml)
