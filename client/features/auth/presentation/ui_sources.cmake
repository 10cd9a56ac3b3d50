# The sign-in pages' rules and the sign-in state's types for views.
list(APPEND MARLUNE_UI_SOURCES
  features/auth/presentation/auth_forms_qml.cpp features/auth/presentation/auth_forms_qml.h
  features/auth/presentation/auth_qml_types.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../state)
