# The QML types every view shares: the answer of an operation, the
# asynchronous value of a provider, the clipboard, the uncaught-error report
# and the reload of providers by name.
list(APPEND MARLUNE_UI_SOURCES
  shared/qml_support/qml_types.h
  shared/qml_support/view_support_qml.cpp shared/qml_support/view_support_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
