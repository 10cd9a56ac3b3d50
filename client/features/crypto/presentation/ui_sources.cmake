# The key state's types for views.
list(APPEND MARLUNE_UI_SOURCES features/crypto/presentation/crypto_qml_types.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..
     ${CMAKE_CURRENT_LIST_DIR}/../state)
