# Sign-in: the sign-in state and its notifier, the SRP exchange, the
# account-scoped reset and the key-state link.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_notifier.h
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_notifier_support.h
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_sign_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_account.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/password_change_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_qml_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/state/auth_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/account_scope.h
  ${CMAKE_CURRENT_LIST_DIR}/services/account_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/sign_in_crypto.h
  ${CMAKE_CURRENT_LIST_DIR}/services/srp_login_session.h
  ${CMAKE_CURRENT_LIST_DIR}/services/srp_login_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/crypto_sign_in.cpp
)
# The QML forms answer through QJSValue.
target_link_libraries(marlune_core PUBLIC Qt6::Qml)
