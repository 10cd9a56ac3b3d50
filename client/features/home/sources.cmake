# The home screens' decisions (content pane, rail body, column width, the
# narrow shell's back, call page and badge, the user menu's entries and
# status colours) and their start-up loads.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/home_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/home_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home_startup.h
  ${CMAKE_CURRENT_LIST_DIR}/shell_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/user_menu_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_menu_rules.h
)
