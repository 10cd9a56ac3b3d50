# The sign-in pages' rules for views.
list(APPEND MARLUNE_UI_SOURCES
  features/auth/presentation/auth_forms_qml.cpp features/auth/presentation/auth_forms_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Calls.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
