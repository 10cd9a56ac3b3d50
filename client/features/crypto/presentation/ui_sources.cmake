# Helpers of the encryption views.
list(APPEND MARLUNE_UI_SOURCES
  features/crypto/presentation/encryption_views_qml.cpp
  features/crypto/presentation/encryption_views_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
