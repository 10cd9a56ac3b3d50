# The key state (its notifier in one unit per flow beside its construction),
# per-conversation encryption state and the old key-backup prompt.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_notifier_support.h
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_start_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_channel_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_backup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/crypto_state_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_encryption_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_encryption_state.h
  ${CMAKE_CURRENT_LIST_DIR}/legacy_backup_migration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_backup_migration.h
)
