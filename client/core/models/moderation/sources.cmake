# Server preference, folder, ban, mute, invite and audit-log model types and their
# conversions from the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/moderation_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/moderation_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/moderation_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/moderation_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
