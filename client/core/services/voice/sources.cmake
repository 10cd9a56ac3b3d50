# Voice-server selection: the UDP round-trip probe, the choice among the offered
# voice servers and the region guessed from the time zone.
find_package(Qt6 REQUIRED COMPONENTS Network)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sfu_probe_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sfu_probe_service.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_region_resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_region_resolver.h
)
target_link_libraries(marlune_core PUBLIC Qt6::Network marlune_proto)
