#pragma once

#include "core/services/api/app_lifecycle.h"
#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace marlune::api {

// What the guard needs of the sign-in state. The sign-in notifier implements
// it and binds itself in SessionLifecycleParticipants when it builds.
class SessionParticipant {
 public:
  virtual ~SessionParticipant() = default;
  // Lands the refresh in flight, the running token persistence and the
  // secret store's pending writes.
  virtual QCoro::Task<> flushPendingPersistence() = 0;
  virtual bool isAuthenticated() const = 0;
  virtual bool isLoading() const = 0;
  // Binds stored tokens, if any; true when some were found. False, binding
  // nothing, while a session is authenticated or being restored.
  virtual QCoro::Task<bool> primeOptimisticSession() = 0;
  virtual QCoro::Task<> restoreSessionInBackground() = 0;
};

// What the guard needs of the cryptography state (the key unlock).
class KeyUnlockParticipant {
 public:
  virtual ~KeyUnlockParticipant() = default;
  // The secret store could not be read at the last attempt.
  virtual bool secretReadUnavailable() const = 0;
  // A key unlock is required and the state is not ready.
  virtual bool needsKeyUnlock() const = 0;
  virtual QCoro::Task<> initialize() = 0;
};

// Where the sign-in and cryptography states make themselves known to the
// guard; either may be absent (nothing signed in or loaded yet).
class SessionLifecycleParticipants {
 public:
  void bindSession(SessionParticipant* session) { session_ = session; }
  void unbindSession(const SessionParticipant* session) {
    if (session_ == session) session_ = nullptr;
  }
  void bindKeyUnlock(KeyUnlockParticipant* keys) { keys_ = keys; }
  void unbindKeyUnlock(const KeyUnlockParticipant* keys) {
    if (keys_ == keys) keys_ = nullptr;
  }
  SessionParticipant* session() const { return session_; }
  KeyUnlockParticipant* keyUnlock() const { return keys_; }

 private:
  SessionParticipant* session_ = nullptr;
  KeyUnlockParticipant* keys_ = nullptr;
};

extern const state::Provider<SessionLifecycleParticipants> sessionLifecycleParticipantsProvider;

// Lands pending token writes before the application exits (at most 3 s) and
// retries an unfinished key unlock and session restore on resume. Qt has no
// exit request that can be answered later, so every quit of the client goes
// through requestExit().
class SessionLifecycleGuard : public QObject {
  Q_OBJECT
 public:
  using Quit = std::function<void(int exitCode)>;
  // `quit` defaults to QCoreApplication::exit.
  explicit SessionLifecycleGuard(state::ProviderContainer& container,
                                 Scheduler& scheduler = Scheduler::system(), Quit quit = {},
                                 QObject* parent = nullptr);

  // Drains pending token writes for at most 3 s, then quits. Never cancels.
  QCoro::Task<> requestExit(int exitCode = 0);
  // The application's lifecycle changed; `resumed` starts a restore retry.
  void handleLifecycleState(AppLifecycleState state);
  QCoro::Task<> retryRestoreIfNeeded();
  bool isRetryRunning() const { return retryRunning_; }

 private:
  state::ProviderContainer& container_;
  Scheduler& scheduler_;
  Quit quit_;
  bool retryRunning_ = false;
};

}  // namespace marlune::api
