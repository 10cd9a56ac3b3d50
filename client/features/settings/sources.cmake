# The security settings' rules and texts, and the QR code of the two-factor set-up.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MARLUNE_QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.h
)
target_link_libraries(marlune_core PRIVATE PkgConfig::MARLUNE_QRENCODE)
