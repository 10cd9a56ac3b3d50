# The choice of error card for a failure.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error_card_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_card_choice.h
)
# QR codes (libqrencode), drawn by the QR code view.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MARLUNE_QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.h
)
target_link_libraries(marlune_core PRIVATE PkgConfig::MARLUNE_QRENCODE)
# The entries of the shared popup menu.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/context_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_menu.h
)
