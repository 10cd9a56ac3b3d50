# The chat views' C++ types: typed lookups of the chat and typing states, the
# typing dots; the reaction bar's and the pins popover's models; the thread
# panel's, threads popover's and thread indicator's models; the composer; the
# chat panel's model; the attachment views.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/chat_qml_types.cpp features/chat/presentation/chat_qml_types.h
  features/chat/presentation/chat_reactions_pins_qml.cpp
  features/chat/presentation/chat_reactions_pins_qml.h
  features/chat/presentation/thread_views_qml.cpp
  features/chat/presentation/thread_views_qml.h
  features/chat/presentation/rich_text_input.cpp features/chat/presentation/rich_text_input.h
  features/chat/presentation/chat_panel_qml.cpp features/chat/presentation/chat_panel_qml.h
  features/chat/presentation/attachment_views_qml.cpp
  features/chat/presentation/attachment_views_qml.h
)
list(APPEND MARLUNE_UI_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR})
# The message list's controller and rows.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/message_list_qml.cpp
  features/chat/presentation/message_list_qml.h
)
# The message menu's and hover toolbar's actions.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/message_actions_qml.cpp
  features/chat/presentation/message_actions_qml.h
)
# The chat scrollbar's state.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/chat_scrollbar_qml.cpp
  features/chat/presentation/chat_scrollbar_qml.h
)
# The members panel's rows.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/members_panel_qml.cpp
  features/chat/presentation/members_panel_qml.h
)
# The emoji picker's list.
list(APPEND MARLUNE_UI_SOURCES
  features/chat/presentation/emoji_picker_qml.cpp
  features/chat/presentation/emoji_picker_qml.h
)
