#pragma once

#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace marlune {

// Whether a newer client is available, and its version.
struct UpdateState {
  Q_GADGET
  Q_PROPERTY(bool updateAvailable MEMBER updateAvailable CONSTANT)
  Q_PROPERTY(QString version MEMBER version CONSTANT)
 public:
  bool updateAvailable = false;
  QString version;
  bool operator==(const UpdateState&) const = default;
};

// Holds the update state and hands over to the launcher, which installs the
// update and starts the client again.
class UpdateNotifier : public state::Notifier<UpdateState> {
  Q_OBJECT
  Q_PROPERTY(marlune::UpdateState state READ state NOTIFY changed)
 public:
  struct Services {
    // Waits for the token writes in flight; failures propagate.
    std::function<QCoro::Task<>()> flushTokens;
    // Turns token persistence off (false) or on again (true).
    std::function<void(bool)> setTokenPersistence;
    // Starts the launcher detached; false when it could not be started.
    std::function<bool()> startLauncher;
    // Ends the client with code 0 a moment after the launcher started.
    std::function<void()> exitSoon;
  };

  explicit UpdateNotifier(Services services, QObject* parent = nullptr);

  // A newer version was found ("" clears it).
  void setAvailable(const QString& version);

  // Waits for pending token writes, stops token persistence and starts the
  // launcher, then exits; a failure turns persistence back on and fails.
  QCoro::Task<> triggerUpdate();
  Q_INVOKABLE marlune::Answer* startUpdate();

 private:
  Services services_;
};

// "update"
extern const state::Provider<UpdateNotifier> updateProvider;

}  // namespace marlune
