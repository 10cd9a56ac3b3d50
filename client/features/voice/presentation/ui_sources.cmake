# The voice views' rules for QML.
list(APPEND MARLUNE_UI_SOURCES
  features/voice/presentation/voice_quality_qml.cpp features/voice/presentation/voice_quality_qml.h
  features/voice/presentation/voice_join_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
