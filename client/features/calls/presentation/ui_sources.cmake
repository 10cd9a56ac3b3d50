# The call views' types: the call state and joins for views, and the
# incoming-call listener's watcher.
list(APPEND MARLUNE_UI_SOURCES
  features/calls/presentation/calls_qml_types.h
  features/calls/presentation/incoming_call_watcher.cpp
  features/calls/presentation/incoming_call_watcher.h
  features/calls/presentation/screen_share_picker.cpp
  features/calls/presentation/stream_popout_bridge.cpp
  features/calls/presentation/stream_popout_bridge.h
  features/calls/presentation/screen_share_picker.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
# The call view's models, rules and stream menu.
list(APPEND MARLUNE_UI_SOURCES
  features/calls/presentation/call_view_qml.cpp
  features/calls/presentation/call_view_qml.h
)
