# Friend, friend request, presence and profile model types and their conversions from
# the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/friend_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/friend_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/friend_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
