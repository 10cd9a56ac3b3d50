# Chat: one channel's messages, sends and edits, typing, author names.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/message_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/message_order.h
  ${CMAKE_CURRENT_LIST_DIR}/state/typing_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/typing_state.h
)
