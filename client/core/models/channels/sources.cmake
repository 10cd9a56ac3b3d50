# Channel, category, emoji, forum and permission-override model types and their
# conversions from the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/channel_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_models.h
  ${CMAKE_CURRENT_LIST_DIR}/emoji_models.h
  ${CMAKE_CURRENT_LIST_DIR}/forum_models.h
  ${CMAKE_CURRENT_LIST_DIR}/permission_override_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
