#pragma once

#include <QString>

#include <grpcpp/support/status.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace marlune::api {

// A failed call: the gRPC status code, its name and the server's message.
// Its text is the one form every failure of a call takes:
//   "gRPC Error (code: 16, codeName: UNAUTHENTICATED, message: token expired)"
class GrpcError : public std::runtime_error {
 public:
  GrpcError(int code, std::string message);
  explicit GrpcError(const grpc::Status& status);

  int code() const { return code_; }
  QString codeName() const { return statusCodeName(code_); }
  const std::string& message() const { return message_; }

  // "UNAUTHENTICATED" for 16; "UNKNOWN" for numbers outside 0..16.
  static QString statusCodeName(int code);

 private:
  int code_;
  std::string message_;
};

// The status code when `error` is a GrpcError; none for any other failure.
std::optional<int> grpcCodeOf(const std::exception_ptr& error);

}  // namespace marlune::api
