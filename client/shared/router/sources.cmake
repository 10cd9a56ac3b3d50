# Routes and the sign-in redirect rule, and the sign-in and key state flags they read.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auth_redirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_redirect.h
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.h
  ${CMAKE_CURRENT_LIST_DIR}/../../core/providers/crypto_state.h
)
