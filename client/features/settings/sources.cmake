# The security settings' rules and texts and the two-factor status.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/account_scoped.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_scoped.h
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/two_factor_status.h
)
# The sections of the user settings screen, their search and the version footer.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings_sections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_sections.h
)
# The theme panel's rules: presets, marks, hex text and the HSL commit.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/theme_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_rules.h
)
# The audio devices of the voice settings and the hotkey recorder's rules.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.h
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/settings_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_providers.h
)
# The profile form's rules.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/profile_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_rules.h
)
# The account data cards' rules and the beta nominations' status.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_data_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_data_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/nomination_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nomination_status.h
)
