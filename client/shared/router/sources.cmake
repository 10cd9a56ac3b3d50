# Routes and the sign-in redirect rule.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auth_redirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_redirect.h
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.h
)
