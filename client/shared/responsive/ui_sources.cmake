# The narrow-layout test for views (`Responsive.isMobile(width)`).
list(APPEND MARLUNE_UI_SOURCES
  shared/responsive/responsive_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
