#pragma once

#include "core/services/api/grpc_client.h"
#include "core/services/file_logger.h"
#include "core/utils/log.h"
#include "fake_api_server.h"
#include "spin_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace marlune::testing {

// How long a test waits for a stream the client opened to reach the fake
// server. The first call of a client also makes its channel's TLS handshake,
// which takes seconds for instrumented processes on a busy two-core machine.
inline constexpr std::chrono::seconds kStreamOpenBound{20};

// The log file of this test process, opened once; tests read what they added.
class LogCapture {
 public:
  LogCapture() {
    static QTemporaryDir* dir = [] {
      auto* d = new QTemporaryDir();
      FileLogger::initWithDir(d->path(), LogLevel::debug);
      installDebugPrintCopy();
      return d;
    }();
    (void)dir;
    start_ = readAll().size();
  }
  QString text() const { return readAll().mid(start_); }

 private:
  static QString readAll() {
    QFile file(FileLogger::instance()->logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    return QString::fromUtf8(file.readAll());
  }
  qsizetype start_ = 0;
};

namespace detail {
template <typename T>
QCoro::Task<> capture(QCoro::Task<T>& task, std::optional<T>& value, std::exception_ptr& error,
                      bool& done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      value = co_await task;
    }
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}
struct Unit {};
}  // namespace detail

// Runs the event loop until the task ends; returns its value or rethrows its
// failure (QCoro::waitFor never returns from a task that throws).
template <typename T>
T await(QCoro::Task<T>& task) {
  using V = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;
  std::optional<V> value;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    auto wrapped = [](QCoro::Task<>& t) -> QCoro::Task<detail::Unit> {
      co_await t;
      co_return detail::Unit{};
    }(task);
    auto runner = detail::capture<detail::Unit>(wrapped, value, error, done);
    spinUntil([&] { return done; }, 60000);
  } else {
    auto runner = detail::capture<T>(task, value, error, done);
    spinUntil([&] { return done; }, 60000);
  }
  if (!done) {
    throw std::runtime_error("task did not finish");
  }
  if (error) {
    std::rethrow_exception(error);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*value);
  }
}
template <typename T>
T await(QCoro::Task<T>&& task) {
  return await(task);
}

inline api::GrpcClientConfig configFor(const fake::FakeApiServer& server) {
  api::GrpcClientConfig config;
  config.host = QString::fromStdString(server.host());
  config.port = server.port();
  config.rootCertificates = QByteArray::fromStdString(server.rootCertificate());
  return config;
}

}  // namespace marlune::testing
