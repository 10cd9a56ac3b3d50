# Chat: one channel's messages, sends and edits, typing, author names; the
# client-wide reactions and pins with their streams; each channel's threads;
# the composer's rules and Markdown, custom-emoji tokens and the emoji
# picker's lists; attachment downloads and uploads; the chat panel's rules,
# its send path, drafts and pending attachments.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attachments/attachment_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachments/attachment_download.h
  ${CMAKE_CURRENT_LIST_DIR}/attachments/attachment_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachments/attachment_upload.h
  ${CMAKE_CURRENT_LIST_DIR}/composer/composer_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composer/composer_document.h
  ${CMAKE_CURRENT_LIST_DIR}/composer/composer_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composer/composer_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/emoji/custom_emoji.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emoji/custom_emoji.h
  ${CMAKE_CURRENT_LIST_DIR}/emoji/emoji_picker_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emoji/emoji_picker_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_drafts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_drafts.h
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_panel_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_panel_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_panel_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel/chat_panel_session.h
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_identity.h
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_resets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_resets.h
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_view_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/chat_view_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/message_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/message_order.h
  ${CMAKE_CURRENT_LIST_DIR}/state/pin_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/pin_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/reaction_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/reaction_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/thread_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/thread_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/thread_view_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/thread_view_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/typing_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/typing_state.h
)
# What the message list and bubble decide: groups, dividers, time texts,
# mentions, reply previews, link previews, and message bodies as blocks.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rules/markdown_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rules/markdown_blocks.h
  ${CMAKE_CURRENT_LIST_DIR}/rules/members_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rules/members_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/rules/message_menu_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rules/message_menu_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/rules/message_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rules/message_rules.h
)
