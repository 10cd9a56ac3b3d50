target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scheduler_delay.h
  ${CMAKE_CURRENT_LIST_DIR}/task_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_scope.h
  ${CMAKE_CURRENT_LIST_DIR}/worker.h
)
