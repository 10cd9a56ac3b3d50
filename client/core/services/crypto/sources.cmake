target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crypto_ffi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto_ffi.h
)
target_link_libraries(marlune_core PUBLIC ${CMAKE_DL_LIBS})
