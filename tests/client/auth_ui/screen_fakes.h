/*
 * Lets views run against state objects that a test controls. A view calls an operation by its
 * usual name, FakeCalls logs the call with its arguments and hands back a TestAnswer, and the test
 * settles that answer to run the view's callbacks. FakeCalls::engine has to be set before the
 * first recorded call, because answers convert their values with it. The status fake works
 * differently: it takes its value from a static when it is constructed, so a reload shows up as
 * one more build.
 */
#pragma once

#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "features/auth/state/auth_notifier.h"
#include "features/crypto/state/crypto_state.h"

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
  // The callbacks may arrive before or after the answer is settled, since both sides end in
  // deliver(). On an answer that is already settled, the callback runs inside this call.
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
    // Delivery needs both a settlement and a then(), in either order, and happens once. With
    // resolve() first, ok_ is still empty and this returns; the later then() gets here again and
    // passes.
    if (state_ == Pending || !ok_ || delivered_) {
      return;
    }
    // Set before the callback runs, so a callback that settles or chains on the same answer again
    // finds the guard closed.
    delivered_ = true;
    if (state_ == Resolved) {
      ok_->call({engine_->toScriptValue(value_)});
    } else if (fail_ && fail_->isCallable()) {
      // A view that gave no fail handler left an undefined value here, which is not callable; the
      // rejection then counts as delivered without running anything.
      fail_->call({QJSValue(error_)});
    }
  }
  QPointer<QJSEngine> engine_;
  State state_ = Pending;
  bool delivered_ = false;
  QVariant value_;
  QString error_;
  // Empty means then() has not been called yet, which is different from a handler passed as
  // undefined.
  std::optional<QJSValue> ok_;
  std::optional<QJSValue> fail_;
};

// Copies of a record share one answer. The notifier that recorded the call owns it, so the pointer
// is good only as long as that notifier lives.
struct RecordedCall {
  QString name;
  QVariantList args;
  TestAnswer* answer = nullptr;  // none for the operations that answer at once
};

// What the fakes of the sign-in and key states share: a state map views read
// instead of the real state, and every operation recorded with an answer the
// test settles. Operations named in `answers` are settled at once with that value.
class FakeCalls {
 public:
  // Static because the providers build the fakes without arguments; the fixture sets it in SetUp.
  static inline QJSEngine* engine = nullptr;

  std::vector<RecordedCall> calls;
  // Keyed by operation name. The presence of the key decides, so a null value also settles the
  // call at once.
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
  // Null when the operation was never called, and also for operations recorded without an answer,
  // so check the count before using the result.
  TestAnswer* last(const QString& name) const {
    auto found = callsOf(name);
    return found.empty() ? nullptr : found.back().answer;
  }

 protected:
  QObject* record(QObject* owner, const QString& name, QVariantList args) {
    auto* answer = new TestAnswer(engine);
    // An object without a parent that an invokable returns to QML would belong to the JavaScript
    // engine and could be collected while `calls` still points to it. C++ ownership and the parent
    // tie it to the notifier instead.
    QJSEngine::setObjectOwnership(answer, QJSEngine::CppOwnership);
    answer->setParent(owner);
    calls.push_back({name, std::move(args), answer});
    if (answers.contains(name)) {
      // No then() can have run yet, so this only stores the value; the view gets it when it chains
      // on the returned object.
      answer->resolve(answers.value(name));
    }
    return answer;
  }
};

// Stands in for the sign-in state: the real type (views hold an
// AuthNotifier), its operations replaced by recorded ones of the same names
// and arguments.
class FakeAuthNotifier : public AuthNotifier, public FakeCalls {
  Q_OBJECT
  Q_PROPERTY(QVariantMap state READ fakeState NOTIFY changed)
 public:
  QVariantMap fakeState() const { return state_; }
  void setState(QVariantMap next) {
    state_ = std::move(next);
    emit changed();
  }
  void set(const QString& key, const QVariant& value) {
    state_[key] = value;
    emit changed();
  }

  // Sign-in.
  Q_INVOKABLE QObject* login(const QString& a, const QString& b) {
    // Arguments are logged exactly as the view passed them, so a test can tell whether the view
    // trimmed its input.
    return record(this, "login", {a, b});
  }
  Q_INVOKABLE QObject* registerAccount(const QString& a, const QString& b, const QString& c) {
    return record(this, "registerAccount", {a, b, c});
  }
  Q_INVOKABLE QObject* verifyTwoFactor(const QString& a, const QString& b, bool c) {
    return record(this, "verifyTwoFactor", {a, b, c});
  }
  Q_INVOKABLE QObject* completeExtraPasswordUnlock(const QString& a) {
    return record(this, "completeExtraPasswordUnlock", {a});
  }
  Q_INVOKABLE QObject* cancelExtraPasswordPrompt() {
    // Logged without an answer: the view gets null and has nothing to chain on.
    calls.push_back({"cancelExtraPasswordPrompt"});
    return nullptr;
  }
  Q_INVOKABLE QObject* clearError() {
    calls.push_back({"clearError"});
    state_.remove(QStringLiteral("error"));
    emit changed();
    return nullptr;
  }
  Q_INVOKABLE QObject* requestPasswordReset(const QString& a) {
    return record(this, "requestPasswordReset", {a});
  }
  Q_INVOKABLE QObject* resetPasswordViaRecovery(const QString& a, const QString& b,
                                                const QString& c) {
    return record(this, "resetPasswordViaRecovery", {a, b, c});
  }
  Q_INVOKABLE QObject* signOutForKeyUnlock() { return record(this, "signOutForKeyUnlock", {}); }
  Q_INVOKABLE QObject* resendVerificationEmail() {
    return record(this, "resendVerificationEmail", {});
  }
  Q_INVOKABLE QObject* markOnboardingDone() { return record(this, "markOnboardingDone", {}); }
  Q_INVOKABLE QObject* markOnboardingDismissed() {
    return record(this, "markOnboardingDismissed", {});
  }
  // Account security.
  Q_INVOKABLE QObject* setupTotp() { return record(this, "setupTotp", {}); }
  Q_INVOKABLE QObject* confirmTotp(const QString& a) { return record(this, "confirmTotp", {a}); }
  Q_INVOKABLE QObject* disableTotp(const QString& a) { return record(this, "disableTotp", {a}); }
  Q_INVOKABLE QObject* regenerateBackupCodes(const QString& a) {
    return record(this, "regenerateBackupCodes", {a});
  }
  Q_INVOKABLE QObject* listTrustedDevices() { return record(this, "listTrustedDevices", {}); }
  Q_INVOKABLE QObject* revokeTrustedDevice(const QString& a) {
    return record(this, "revokeTrustedDevice", {a});
  }
  Q_INVOKABLE QObject* revokeAllTrustedDevices() {
    return record(this, "revokeAllTrustedDevices", {});
  }
  // A null extra password is none typed: recorded as the three arguments.
  Q_INVOKABLE QObject* changePassword(const QString& a, const QString& b, const QVariant& c,
                                      const QVariant& extra) {
    if (extra.isNull()) {
      return record(this, "changePassword", {a, b, c});
    }
    return record(this, "changePassword", {a, b, c, extra});
  }
  Q_INVOKABLE QObject* deleteAccount(const QString& a) {
    return record(this, "deleteAccount", {a});
  }
  Q_INVOKABLE QObject* logout() { return record(this, "logout", {}); }
  // The second argument is logged even when it was left out, as an invalid QVariant, so the list
  // always has two entries.
  Q_INVOKABLE QObject* updateProfile(const QString& a, const QVariant& b = QVariant()) {
    return record(this, "updateProfile", {a, b});
  }
  Q_INVOKABLE QObject* updateAvatar(const QByteArray& a) {
    return record(this, "updateAvatar", {a});
  }

 private:
  QVariantMap state_;
};

// Stands in for the key state the same way.
class FakeCryptoNotifier : public CryptoNotifier, public FakeCalls {
  Q_OBJECT
  Q_PROPERTY(QVariantMap state READ fakeState NOTIFY changed)
 public:
  QVariantMap fakeState() const { return state_; }
  void setState(QVariantMap next) {
    state_ = std::move(next);
    emit changed();
  }
  void set(const QString& key, const QVariant& value) {
    state_[key] = value;
    emit changed();
  }

  Q_INVOKABLE QObject* restoreFromPassphrase(const QString& a) {
    return record(this, "restoreFromPassphrase", {a});
  }
  Q_INVOKABLE QObject* skipRecoveryAndUploadNewKeys() {
    return record(this, "skipRecoveryAndUploadNewKeys", {});
  }
  Q_INVOKABLE QObject* setupRecoveryPhrase() { return record(this, "setupRecoveryPhrase", {}); }
  Q_INVOKABLE QObject* setupExtraPassword(const QString& a, const QString& b) {
    return record(this, "setupExtraPassword", {a, b});
  }

 private:
  QVariantMap state_;
};

// The two-factor status as an asynchronous value.
class FakeStatusNotifier : public state::AsyncNotifierBase {
  Q_OBJECT
 public:
  static inline int builds = 0;
  static inline QVariant next;  // the value the next build gets; invalid: stays loading
  FakeStatusNotifier() {
    ++builds;
    // A null made with QVariant::fromValue(nullptr) is still valid, so it counts as a status that
    // arrived empty; only a default QVariant keeps the notifier loading.
    if (next.isValid()) {
      loading_ = false;
      hasValue_ = true;
      value_ = next;
    }
  }
  bool loading() const override { return loading_; }
  bool hasValue() const override { return hasValue_; }
  bool hasError() const override { return false; }
  QString errorText() const override { return {}; }
  QVariant variantValue() const override { return value_; }

 private:
  // Fixed in the constructor and not changed later, so a different status needs a new build.
  bool loading_ = true;
  bool hasValue_ = false;
  QVariant value_;
};

}  // namespace marlune::testing
