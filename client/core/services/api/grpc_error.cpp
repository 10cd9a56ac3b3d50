/*
 * Turns a gRPC status into an exception whose what() text is built once, at construction, from the
 * code, its name and the message. Callers holding only an exception_ptr get the numeric code back
 * through grpcCodeOf.
 */
#include "core/services/api/grpc_error.h"

#include <array>

namespace marlune::api {
namespace {

// Code 14 with message "x" gives "gRPC Error (code: 14, codeName: UNAVAILABLE, message: x)".
std::string describe(int code, const std::string& message) {
  return "gRPC Error (code: " + std::to_string(code) +
         ", codeName: " + GrpcError::statusCodeName(code).toStdString() + ", message: " + message +
         ")";
}

}  // namespace

// The base is initialized first, so describe reads the message before it is moved into message_.
GrpcError::GrpcError(int code, std::string message)
    : std::runtime_error(describe(code, message)), code_(code), message_(std::move(message)) {}

GrpcError::GrpcError(const grpc::Status& status)
    : GrpcError(static_cast<int>(status.error_code()), status.error_message()) {}

QString GrpcError::statusCodeName(int code) {
  // The index is the status code, so the order must stay: 0 is OK, 16 is UNAUTHENTICATED.
  static constexpr std::array<const char*, 17> kNames = {"OK",
                                                         "CANCELLED",
                                                         "UNKNOWN",
                                                         "INVALID_ARGUMENT",
                                                         "DEADLINE_EXCEEDED",
                                                         "NOT_FOUND",
                                                         "ALREADY_EXISTS",
                                                         "PERMISSION_DENIED",
                                                         "RESOURCE_EXHAUSTED",
                                                         "FAILED_PRECONDITION",
                                                         "ABORTED",
                                                         "OUT_OF_RANGE",
                                                         "UNIMPLEMENTED",
                                                         "INTERNAL",
                                                         "UNAVAILABLE",
                                                         "DATA_LOSS",
                                                         "UNAUTHENTICATED"};
  // Codes outside 0 to 16, such as -1 or 17, share the name of code 2; the number still tells them
  // apart.
  if (code < 0 || code >= static_cast<int>(kNames.size())) {
    return QStringLiteral("UNKNOWN");
  }
  return QString::fromLatin1(kNames[static_cast<size_t>(code)]);
}

std::optional<int> grpcCodeOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null leaves here.
  if (!error) {
    return std::nullopt;
  }
  try {
    std::rethrow_exception(error);
  } catch (const GrpcError& e) {
    return e.code();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace marlune::api
