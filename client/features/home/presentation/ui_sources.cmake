# The home screens' view types.
list(APPEND MARLUNE_UI_SOURCES
  features/home/presentation/home_screen_model.cpp features/home/presentation/home_screen_model.h
  features/home/presentation/home_qml_types.h
  features/home/presentation/mobile_shell_model.cpp features/home/presentation/mobile_shell_model.h
  features/home/presentation/user_menu_qml.cpp features/home/presentation/user_menu_qml.h
  features/home/presentation/mobile_shell_refs.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
