# Per-conversation encryption state and the old key-backup prompt.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_encryption_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_encryption_state.h
  ${CMAKE_CURRENT_LIST_DIR}/crypto_state_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_backup_migration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_backup_migration.h
)
