# The local encrypted message cache.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET GLOBAL sqlcipher)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/database_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_worker.h
  ${CMAKE_CURRENT_LIST_DIR}/message_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_database.h
)
target_link_libraries(marlune_core PUBLIC PkgConfig::SQLCIPHER)
