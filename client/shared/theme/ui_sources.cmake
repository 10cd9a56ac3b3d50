# The theme: colour schemes, text styles and decorations, read by views as `Theme`.
find_package(Qt6 REQUIRED COMPONENTS DBus)
list(APPEND MARLUNE_UI_SOURCES
  shared/theme/app_theme.cpp shared/theme/app_theme.h
  shared/theme/theme_qml.cpp shared/theme/theme_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
list(APPEND MARLUNE_UI_LIBRARIES Qt6::DBus)
