# The QML types every view shares: the answer of an operation and the
# asynchronous value of a provider.
list(APPEND MARLUNE_UI_SOURCES shared/qml_support/qml_types.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
