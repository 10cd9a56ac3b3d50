# Friendly error texts and safe link and name checks; attachment files (MIME
# type, dropped folders, the square JPEG).
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attachment_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachment_files.h
  ${CMAKE_CURRENT_LIST_DIR}/error_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_messages.h
  ${CMAKE_CURRENT_LIST_DIR}/safe_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_url.h
)
