# Helpers of the encryption views and the key state's types for views.
list(APPEND MARLUNE_UI_SOURCES
  features/crypto/presentation/encryption_views_qml.cpp
  features/crypto/presentation/encryption_views_qml.h
  features/crypto/presentation/crypto_qml_types.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..
     ${CMAKE_CURRENT_LIST_DIR}/../../../core/providers)
