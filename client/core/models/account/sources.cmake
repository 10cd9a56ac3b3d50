# Result types of the account operations and their conversions from the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/account_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
