find_package(Qt6 REQUIRED COMPONENTS Concurrent Qml)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crypto_ffi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto_ffi.h
  ${CMAKE_CURRENT_LIST_DIR}/crypto_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto_service.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_proof_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_proof_code.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_proof.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_proof.h
)
target_link_libraries(marlune_core PUBLIC ${CMAKE_DL_LIBS} Qt6::Concurrent Qt6::Qml)
