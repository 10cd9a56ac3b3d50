# Voice join model types and their conversions from the wire.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/voice_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_conversion.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_models.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto)
