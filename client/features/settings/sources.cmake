# The security settings' rules and texts, the QR code of the two-factor set-up,
# the two-factor status and the providers views may reload by name.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MARLUNE_QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.h
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.h
  ${CMAKE_CURRENT_LIST_DIR}/provider_reload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_reload.h
)
target_link_libraries(marlune_core PRIVATE PkgConfig::MARLUNE_QRENCODE)
