#pragma once

#include "core/storage/secure_store.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QTemporaryFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <type_traits>

namespace marlune::testing_support {

// Runs a task to completion in a nested event loop and returns its result or
// rethrows its failure (QCoro::waitFor does not pass failures on).
template <typename T>
T run(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
  auto body = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result = 0;
      } else {
        result = co_await std::move(task);
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = body();
  if (!finished) loop.exec();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Captures what the process writes to stderr (the developer console and Qt's
// default message handler) while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    file_.open();
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  QString text() {
    restore();
    QFile f(file_.fileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QTemporaryFile file_;
  int saved_ = -1;
};

// Waits until the Secret Service's name is on the session bus (the address
// in the environment now), woken by the bus's own announcement; false when
// there is no bus or the bound passes first.
inline bool secretServiceOnBus(int boundMs = 20000) {
  const QString name = QStringLiteral("org.freedesktop.secrets");
  const QString connection = QStringLiteral("marlune-test-secret-service-watch");
  bool registered = false;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
    if (bus.isConnected()) {
      QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
      QEventLoop loop;
      QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
      QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
      if (!bus.interface()->isServiceRegistered(name)) loop.exec();
      registered = bus.interface()->isServiceRegistered(name);
    }
  }
  QDBusConnection::disconnectFromBus(connection);
  return registered;
}

// Why the session's Secret Service cannot store entries, or "" when it can.
// gnome-keyring unlocked with an empty password has no default ("login")
// collection to write to; tests of the real store skip with this reason then.
inline QString keyringUnusableReason() {
  static const QString reason = [] {
    // The session's keyring daemon may still be registering on its bus. Without
    // it the tests of the real store run and show the store's own error.
    if (!secretServiceOnBus()) return QString();
    auto backend = makeKeychainBackend();
    try {
      run(backend->write(QStringLiteral("marlune_test_probe"), QStringLiteral("probe")));
      run(backend->remove(QStringLiteral("marlune_test_probe")));
    } catch (const SecretStoreError& e) {
      if (e.message().contains(QLatin1String("/collection/login"))) {
        return QStringLiteral("the session keyring has no login collection: ") + e.message();
      }
    }
    return QString();
  }();
  return reason;
}

#define MARLUNE_REQUIRE_KEYRING()                                               \
  do {                                                                          \
    const QString reason = ::marlune::testing_support::keyringUnusableReason(); \
    if (!reason.isEmpty()) GTEST_SKIP() << reason.toStdString();                \
  } while (false)

// Holds operations until opened.
class Gate : public QObject {
  Q_OBJECT
 public:
  QCoro::Task<> pass() {
    if (!open_) {
      auto opened = qCoro(this, &Gate::opened);
      co_await std::move(opened);
    }
  }
  void open() {
    open_ = true;
    emit opened();
  }

 signals:
  void opened();

 private:
  bool open_ = false;
};

// A platform store in memory whose faults a test scripts.
class FakeSecretBackend : public SecretBackend {
 public:
  QCoro::Task<std::optional<QString>> read(const QString& key) override {
    ++reads;
    if (readError) throw *readError;
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) co_return std::nullopt;
    co_return *it;
  }
  QCoro::Task<> write(const QString& key, const QString& value) override {
    calls.append(QStringLiteral("write ") + key);
    if (!writeErrors.isEmpty()) throw writeErrors.takeFirst();
    entries.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(const QString& key) override {
    calls.append(QStringLiteral("delete ") + key);
    entries.remove(key);
    co_return;
  }

  QMap<QString, QString> entries;
  std::optional<SecretStoreError> readError;
  QList<SecretStoreError> writeErrors;
  QStringList calls;
  int reads = 0;
};

// A SecureStore in memory; writes wait for `gate` when one is set.
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (failReads) throw std::runtime_error("store locked");
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) co_return std::nullopt;
    co_return *it;
  }
  QCoro::Task<> write(QString key, QString value) override {
    Gate* g = gate;
    if (g) {
      auto passing = g->pass();
      co_await std::move(passing);
    }
    writes.append(key);
    if (failWrites) throw std::runtime_error("write refused");
    entries.insert(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    removes.append(key);
    entries.remove(key);
    co_return;
  }

  QMap<QString, QString> entries;
  QStringList writes;
  QStringList removes;
  Gate* gate = nullptr;
  bool failReads = false;
  bool failWrites = false;
};

}  // namespace marlune::testing_support
