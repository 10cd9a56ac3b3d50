# The moderation menu's and the report dialog's models.
list(APPEND MARLUNE_UI_SOURCES
  features/moderation/presentation/moderation_qml.cpp
  features/moderation/presentation/moderation_qml.h
  features/moderation/presentation/audit_log_qml.cpp
  features/moderation/presentation/audit_log_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
