# The in-app toast service, drawn over the root navigator's page.
list(APPEND MARLUNE_UI_SOURCES
  core/services/desktop/notification_service.cpp core/services/desktop/notification_service.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
