# Secret store, token storage, device id, settings store, application-support files,
# the named image caches.
find_package(Qt6Keychain REQUIRED GLOBAL)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_support_file_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_support_file_system.h
  ${CMAKE_CURRENT_LIST_DIR}/device_identity_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_identity_service.h
  ${CMAKE_CURRENT_LIST_DIR}/file_tls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_tls.h
  ${CMAKE_CURRENT_LIST_DIR}/image_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_cache.h
  ${CMAKE_CURRENT_LIST_DIR}/image_fetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_fetcher.h
  ${CMAKE_CURRENT_LIST_DIR}/secure_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_store.h
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.h
  ${CMAKE_CURRENT_LIST_DIR}/token_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_storage.h
)
target_link_libraries(marlune_core PUBLIC Qt6Keychain::Qt6Keychain)
