# Voice-server selection (the UDP round-trip probe, the choice among the offered
# voice servers and the region guessed from the time zone), the bindings of the
# audio and video engines and the video engine's value types.
find_package(Qt6 REQUIRED COMPONENTS Network)
find_package(nlohmann_json REQUIRED)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sfu_probe_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sfu_probe_service.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_region_resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_region_resolver.h
  ${CMAKE_CURRENT_LIST_DIR}/native_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_library.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_ffi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_ffi.h
  ${CMAKE_CURRENT_LIST_DIR}/video_ffi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_ffi.h
  ${CMAKE_CURRENT_LIST_DIR}/video_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_types.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_mls_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_mls_session.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_recovery.h
)
# The call-time device services: the screen wake lock of a video call (the
# freedesktop screensaver on the session bus) and the phone-only no-ops.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/call_device_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_device_services.h
)
target_link_libraries(marlune_core PUBLIC Qt6::Network marlune_proto nlohmann_json::nlohmann_json
  ${CMAKE_DL_LIBS})
