#pragma once

#include "core/state/notifier.h"

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace marlune::testing {

// An answer a test settles by hand: `then(ok, fail)` as the state's answers have it.
class TestAnswer : public QObject {
  Q_OBJECT
 public:
  explicit TestAnswer(QJSEngine* engine) : engine_(engine) {}
  Q_INVOKABLE void then(const QJSValue& ok, const QJSValue& fail = QJSValue()) {
    ok_ = ok;
    fail_ = fail;
    deliver();
  }
  void resolve(const QVariant& value) {
    value_ = value;
    state_ = Resolved;
    deliver();
  }
  void reject(const QString& error) {
    error_ = error;
    state_ = Rejected;
    deliver();
  }

 private:
  enum State { Pending, Resolved, Rejected };
  void deliver() {
    if (state_ == Pending || !ok_ || delivered_) {
      return;
    }
    delivered_ = true;
    if (state_ == Resolved) {
      ok_->call({engine_->toScriptValue(value_)});
    } else if (fail_ && fail_->isCallable()) {
      fail_->call({QJSValue(error_)});
    }
  }
  QPointer<QJSEngine> engine_;
  State state_ = Pending;
  bool delivered_ = false;
  QVariant value_;
  QString error_;
  std::optional<QJSValue> ok_;
  std::optional<QJSValue> fail_;
};

struct RecordedCall {
  QString name;
  QVariantList args;
  TestAnswer* answer = nullptr;  // none for the operations that answer at once
};

// Stands in for the sign-in and key notifiers: a state map views read, and
// every operation recorded with an answer the test settles. Operations named
// in `answers` are settled at once with that value.
class FakeNotifier : public state::NotifierBase {
  Q_OBJECT
  Q_PROPERTY(QVariantMap state READ state NOTIFY changed)
 public:
  static inline QJSEngine* engine = nullptr;

  QVariantMap state() const { return state_; }
  void setState(QVariantMap next) {
    state_ = std::move(next);
    emit changed();
  }
  void set(const QString& key, const QVariant& value) {
    state_[key] = value;
    emit changed();
  }

  std::vector<RecordedCall> calls;
  QVariantMap answers;

  std::vector<RecordedCall> callsOf(const QString& name) const {
    std::vector<RecordedCall> out;
    for (const auto& call : calls) {
      if (call.name == name) {
        out.push_back(call);
      }
    }
    return out;
  }
  TestAnswer* last(const QString& name) const {
    auto found = callsOf(name);
    return found.empty() ? nullptr : found.back().answer;
  }

  // Sign-in.
  Q_INVOKABLE QObject* login(QVariant a, QVariant b) { return record("login", {a, b}); }
  Q_INVOKABLE QObject* registerAccount(QVariant a, QVariant b, QVariant c) {
    return record("registerAccount", {a, b, c});
  }
  Q_INVOKABLE QObject* verifyTwoFactor(QVariant a, QVariant b, QVariant c) {
    return record("verifyTwoFactor", {a, b, c});
  }
  Q_INVOKABLE QObject* completeExtraPasswordUnlock(QVariant a) {
    return record("completeExtraPasswordUnlock", {a});
  }
  Q_INVOKABLE void cancelExtraPasswordPrompt() { calls.push_back({"cancelExtraPasswordPrompt"}); }
  Q_INVOKABLE void clearError() {
    calls.push_back({"clearError"});
    state_.remove(QStringLiteral("error"));
    emit changed();
  }
  Q_INVOKABLE QObject* requestPasswordReset(QVariant a) {
    return record("requestPasswordReset", {a});
  }
  Q_INVOKABLE QObject* resetPasswordViaRecovery(QVariant a, QVariant b, QVariant c) {
    return record("resetPasswordViaRecovery", {a, b, c});
  }
  Q_INVOKABLE QObject* signOutForKeyUnlock() { return record("signOutForKeyUnlock", {}); }
  Q_INVOKABLE QObject* resendVerificationEmail() { return record("resendVerificationEmail", {}); }
  Q_INVOKABLE QObject* markOnboardingDone() { return record("markOnboardingDone", {}); }
  Q_INVOKABLE QObject* markOnboardingDismissed() { return record("markOnboardingDismissed", {}); }
  // Account security.
  Q_INVOKABLE QObject* setupTotp() { return record("setupTotp", {}); }
  Q_INVOKABLE QObject* confirmTotp(QVariant a) { return record("confirmTotp", {a}); }
  Q_INVOKABLE QObject* disableTotp(QVariant a) { return record("disableTotp", {a}); }
  Q_INVOKABLE QObject* regenerateBackupCodes(QVariant a) {
    return record("regenerateBackupCodes", {a});
  }
  Q_INVOKABLE QObject* listTrustedDevices() { return record("listTrustedDevices", {}); }
  Q_INVOKABLE QObject* revokeTrustedDevice(QVariant a) {
    return record("revokeTrustedDevice", {a});
  }
  Q_INVOKABLE QObject* revokeAllTrustedDevices() { return record("revokeAllTrustedDevices", {}); }
  Q_INVOKABLE QObject* changePassword(QVariant a, QVariant b, QVariant c) {
    return record("changePassword", {a, b, c});
  }
  Q_INVOKABLE QObject* changePassword(QVariant a, QVariant b, QVariant c, QVariant extra) {
    return record("changePassword", {a, b, c, extra});
  }
  Q_INVOKABLE QObject* deleteAccount(QVariant a) { return record("deleteAccount", {a}); }
  // Keys.
  Q_INVOKABLE QObject* restoreFromPassphrase(QVariant a) {
    return record("restoreFromPassphrase", {a});
  }
  Q_INVOKABLE QObject* skipRecoveryAndUploadNewKeys() {
    return record("skipRecoveryAndUploadNewKeys", {});
  }
  Q_INVOKABLE QObject* setupRecoveryPhrase() { return record("setupRecoveryPhrase", {}); }
  Q_INVOKABLE QObject* setupExtraPassword(QVariant a, QVariant b) {
    return record("setupExtraPassword", {a, b});
  }

 private:
  QObject* record(const QString& name, QVariantList args) {
    auto* answer = new TestAnswer(engine);
    QJSEngine::setObjectOwnership(answer, QJSEngine::CppOwnership);
    answer->setParent(this);
    calls.push_back({name, std::move(args), answer});
    if (answers.contains(name)) {
      answer->resolve(answers.value(name));
    }
    return answer;
  }
  QVariantMap state_;
};

// The sign-in screen's mode flag.
class FakeModeNotifier : public state::NotifierBase {
  Q_OBJECT
  Q_PROPERTY(bool state READ value NOTIFY changed)
 public:
  bool value() const { return value_; }
  Q_INVOKABLE bool toggle() {
    value_ = !value_;
    emit changed();
    return value_;
  }

 private:
  bool value_ = false;
};

// The two-factor status as an asynchronous value.
class FakeStatusNotifier : public state::NotifierBase {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(QVariant value READ value NOTIFY changed)
 public:
  static inline int builds = 0;
  static inline QVariant next;  // the value the next build gets; invalid: stays loading
  FakeStatusNotifier() {
    ++builds;
    if (next.isValid()) {
      loading_ = false;
      hasValue_ = true;
      value_ = next;
    }
  }
  bool loading() const { return loading_; }
  bool hasValue() const { return hasValue_; }
  bool hasError() const { return false; }
  QVariant value() const { return value_; }

 private:
  bool loading_ = true;
  bool hasValue_ = false;
  QVariant value_;
};

}  // namespace marlune::testing
