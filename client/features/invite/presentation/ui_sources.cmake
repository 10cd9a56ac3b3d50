# The invite views' types: the pending invite code and joining by code.
list(APPEND MARLUNE_UI_SOURCES
  features/invite/presentation/invite_qml_types.cpp features/invite/presentation/invite_qml_types.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
