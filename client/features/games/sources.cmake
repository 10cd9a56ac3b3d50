# Games: the game database with the user's overrides, detection of running
# games from the video engine's process and window lists, and the rich-presence
# sync that tells the server the first detected game.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/game_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/game_database.h
  ${CMAKE_CURRENT_LIST_DIR}/data/game_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/game_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/data/user_game_overrides.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/user_game_overrides.h
  ${CMAKE_CURRENT_LIST_DIR}/services/game_detection_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/game_detection_service.h
  ${CMAKE_CURRENT_LIST_DIR}/state/game_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/game_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/state/rich_presence_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/rich_presence_sync.h
)
# The packaged game list, read as ":/assets/games/games_db.json".
qt_add_resources(marlune_core marlune_games_assets
  PREFIX /
  BASE ${CMAKE_CURRENT_LIST_DIR}
  FILES ${CMAKE_CURRENT_LIST_DIR}/assets/games/games_db.json
)
