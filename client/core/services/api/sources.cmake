# The API client: channel, gRPC bridge, tokens and refresh, connection recovery,
# the session lifecycle guard and the connectivity sources.
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle.h
  ${CMAKE_CURRENT_LIST_DIR}/broadcast.h
  ${CMAKE_CURRENT_LIST_DIR}/completion.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_recovery_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_recovery_service.h
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.h
  ${CMAKE_CURRENT_LIST_DIR}/exit_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_signals.h
  ${CMAKE_CURRENT_LIST_DIR}/grpc_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grpc_bridge.h
  ${CMAKE_CURRENT_LIST_DIR}/grpc_call.h
  ${CMAKE_CURRENT_LIST_DIR}/grpc_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grpc_client.h
  ${CMAKE_CURRENT_LIST_DIR}/grpc_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grpc_error.h
  ${CMAKE_CURRENT_LIST_DIR}/application_exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application_exit.h
  ${CMAKE_CURRENT_LIST_DIR}/session_lifecycle_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_lifecycle_guard.h
  ${CMAKE_CURRENT_LIST_DIR}/user_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_conversion.h
)
target_link_libraries(marlune_core PUBLIC marlune_proto gRPC::grpc++ Qt6::Gui Threads::Threads)
