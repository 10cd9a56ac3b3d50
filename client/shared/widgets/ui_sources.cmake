# Snack bars, safe link opening, error texts and themed icons for views.
list(APPEND MARLUNE_UI_SOURCES shared/widgets/frame_ui.cpp shared/widgets/frame_ui.h)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/LoadingRunner.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
