# Server, member, role, server event and public server list model types and their
# conversions from the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/server_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/server_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
