# The voice views' rules for QML.
list(APPEND MARLUNE_UI_SOURCES
  features/voice/presentation/voice_quality_qml.cpp features/voice/presentation/voice_quality_qml.h
  features/voice/presentation/voice_join_qml.h
  features/voice/presentation/voice_session_qml.cpp features/voice/presentation/voice_session_qml.h
  features/voice/presentation/video_settings_qml.cpp features/voice/presentation/video_settings_qml.h
  features/voice/presentation/voice_settings_panel_qml.cpp
  features/voice/presentation/voice_settings_panel_qml.h
  features/voice/presentation/voice_settings_rules_qml.h
  features/voice/presentation/standalone_preview_view.cpp
  features/voice/presentation/standalone_preview_view.h
  features/voice/presentation/stream_popout_qml.cpp
  features/voice/presentation/stream_popout_qml.h
  features/voice/presentation/voice_views_qml.cpp features/voice/presentation/voice_views_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
# The remote video view: frames of one sender in a scene-graph texture.
list(APPEND MARLUNE_UI_SOURCES
  features/voice/presentation/remote_video_view.cpp
  features/voice/presentation/remote_video_view.h
)
