# The openers of the people views: profile, menus, report and add-friend dialogs.
list(APPEND MARLUNE_UI_SOURCES
  features/profile/presentation/people_views_qml.cpp
  features/profile/presentation/people_views_qml.h
  features/profile/presentation/manage_roles_qml.cpp
  features/profile/presentation/manage_roles_qml.h
  features/profile/presentation/profile_panel_qml.cpp
  features/profile/presentation/profile_panel_qml.h
  features/profile/presentation/user_context_menu_qml.cpp
  features/profile/presentation/user_context_menu_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
