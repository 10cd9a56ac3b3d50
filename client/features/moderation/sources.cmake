# What the moderation menu, the report dialog and the audit log decide.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/moderation_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/moderation_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/audit_log_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/audit_log_rules.h
)
