// The sign-in state's copies and shapes, its derived providers, the error
// texts and the SRP session's own rules.
#include "auth_test_support.h"

#include "core/services/api/grpc_error.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/services/srp_login_session.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/chat_encryption_state.h"
#include "marlune/crypto_server.hpp"

#include <QCoroFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <stdexcept>

namespace marlune {
namespace {

models::User user(const QString& id, models::Mood mood = models::Mood::none) {
  models::User u;
  u.id = id;
  u.username = QStringLiteral("name-") + id;
  u.email = id + QStringLiteral("@example.test");
  u.mood = mood;
  return u;
}

TEST(AuthStateTest, ACopyDropsTheErrorUnlessOneIsGivenAndKeepsEverythingElse) {
  AuthState state =
      AuthState::signedIn(user(QStringLiteral("u1")), QStringLiteral("a"), QStringLiteral("r"));
  state = state.copyWith({.error = QStringLiteral("boom")});
  EXPECT_EQ(state.errorText(), QStringLiteral("boom"));
  // This copy names only isLoading, so "boom" goes although the state it is copied from still
  // holds it. Flag, token and user were not named either, yet they must carry over: the error is
  // the one field that does not survive silence.
  const AuthState copy = state.copyWith({.isLoading = true});
  EXPECT_FALSE(copy.error);
  EXPECT_TRUE(copy.isLoading);
  EXPECT_TRUE(copy.isAuthenticated);
  EXPECT_EQ(copy.accessToken, QStringLiteral("a"));
  EXPECT_EQ(copy.user->id, QStringLiteral("u1"));
}

TEST(AuthStateTest, ShapesHoldOnlyTheirFields) {
  const AuthState out = AuthState::signedOut();
  EXPECT_FALSE(out.isAuthenticated);
  EXPECT_FALSE(out.user);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(AuthState::signedOutKeyLocked().errorText(),
            QStringLiteral("Please sign in again to unlock your encrypted messages."));
  // The fourth argument marks a new registration and comes back as isNewReg. The pending fields
  // must be empty here, since they have no place in a finished sign-in.
  const AuthState in = AuthState::signedIn(user(QStringLiteral("u1")), QStringLiteral("a"),
                                           QStringLiteral("r"), true);
  EXPECT_TRUE(in.isAuthenticated);
  EXPECT_FALSE(in.isLoading);
  EXPECT_TRUE(in.isNewReg);
  EXPECT_FALSE(in.pendingSrpSaltEnc);
  EXPECT_FALSE(in.pendingUser);
}

TEST(AuthStateTest, TheErrorTextOfAFailure) {
  struct Case {
    std::exception_ptr error;
    QString text;
  };
  // A gRPC failure shows its message alone, or "Unknown error" when that is empty, except for
  // codes 14 and 4, which put the status name in front. Any other exception is searched for
  // "message:". In "Exception (code: 3, message:  bad input )" the text before the marker, the
  // closing parenthesis and the outer spaces go, leaving "bad input". Text without the marker
  // stays whole.
  const Case cases[] = {
      {std::make_exception_ptr(api::GrpcError(16, "invalid credentials")),
       QStringLiteral("invalid credentials")},
      {std::make_exception_ptr(api::GrpcError(13, "")), QStringLiteral("Unknown error")},
      // The status name stays where it tells an unreachable or silent server apart.
      {std::make_exception_ptr(api::GrpcError(14, "")), QStringLiteral("UNAVAILABLE")},
      {std::make_exception_ptr(
           api::GrpcError(14, "DNS resolution failed for nowhere.invalid: Domain name not found")),
       QStringLiteral(
           "UNAVAILABLE: DNS resolution failed for nowhere.invalid: Domain name not found")},
      {std::make_exception_ptr(api::GrpcError(4, "Deadline Exceeded")),
       QStringLiteral("DEADLINE_EXCEEDED: Deadline Exceeded")},
      {std::make_exception_ptr(std::runtime_error("Exception (code: 3, message:  bad input )")),
       QStringLiteral("bad input")},
      {std::make_exception_ptr(std::runtime_error("failed: message: tail")),
       QStringLiteral("tail")},
      {std::make_exception_ptr(std::runtime_error("plain failure")),
       QStringLiteral("plain failure")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AuthNotifier::extractErrorMessage(c.error), c.text);
  }
}

TEST(AuthStateTest, TheDeviceNameAndTheSrpIdentity) {
  EXPECT_EQ(AuthNotifier::describeCurrentDevice(), QStringLiteral("Marlune on Linux"));
  // Outer spaces are trimmed and letters lowered. The identity goes into the SRP verifier, so
  // enrolment and sign-in must both use this form or the proofs would not match.
  EXPECT_EQ(AuthNotifier::srpIdentity(QStringLiteral("  Ada@Example.TEST ")),
            QStringLiteral("ada@example.test"));
}

using testing::await;

// Runs each job on a thread of its own pool and records the thread it ran on.
class RecordingWorker {
 public:
  // The returned function captures this object, so the worker has to outlive the session that
  // holds it. The test below declares it first for that reason.
  CryptoWorkerRun run() {
    return [this](std::function<void()> job) { return runJob(std::move(job)); };
  }
  // One entry for each finished job, so the size also tells how often the worker was used.
  std::vector<QThread*> threads;

 private:
  // The job is taken by value and so lives in the coroutine frame. The pool thread reaches it and
  // ranOn by reference, which holds because the frame stays suspended until the future is done.
  QCoro::Task<> runJob(std::function<void()> job) {
    QThread* ranOn = nullptr;
    QFuture<void> done = QtConcurrent::run(&pool_, [&ranOn, &job] {
      ranOn = QThread::currentThread();
      job();
    });
    co_await done;
    // Recorded after the await, so the pool thread itself never touches the vector.
    threads.push_back(ranOn);
  }
  QThreadPool pool_;
};

TEST(AuthStateTest, SrpSessionProvesOnTheWorkerOnceAndComparesOnlyAfterProcessing) {
  CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  ASSERT_EQ(ffi.status(), CryptoInitStatus::ready);
  RecordingWorker worker;
  SrpLoginSession session = SrpLoginSession::start(QStringLiteral("ada@example.test"), ffi,
                                                   QStringLiteral("pw"), worker.run());
  // The public value must stay the same between reads: the server check below reads it again after
  // the proof was computed from it.
  EXPECT_EQ(session.aPub(), session.aPub());
  try {
    // With no expected M2 yet, the call has to throw. A plain false would look like a server that
    // gave a wrong proof.
    session.verifyServerProof(Bytes(32, 1));
    ADD_FAILURE() << "verified without a proof";
  } catch (const CryptoStateError& e) {
    EXPECT_STREQ(e.what(), "verifyServerProof called before process() — no M2 to compare");
  }
  // Verifier, server check and session must share identity, password and salt. A difference in one
  // of them gives another secret, and the server would refuse m1.
  const Bytes salt(32, 7);
  const QByteArray id("ada@example.test");
  const Bytes identity(id.begin(), id.end());
  const Bytes verifier =
      ffi.srpComputeVerifier(asBytes(id.data(), id.size()), asBytes("pw", 2), salt);
  auto server = crypto::server::SrpServer::start(verifier);
  ASSERT_TRUE(server);
  const Bytes m1 = await(session.process(server->B(), salt));
  // The proof was computed off this thread, and it is the right one.
  ASSERT_EQ(worker.threads.size(), 1U);
  EXPECT_NE(worker.threads.front(), nullptr);
  EXPECT_NE(worker.threads.front(), QThread::currentThread());
  // The server hands out M2 only when m1 is right, so a value here is what shows that the client's
  // proof was correct.
  const std::optional<Bytes> m2 = server->verify(identity, salt, session.aPub(), m1);
  ASSERT_TRUE(m2);
  EXPECT_TRUE(session.verifyServerProof(*m2));
  // Same length but other bytes, so the refusal comes from the content and not from the size. It
  // also shows that a session may compare again after a match.
  EXPECT_FALSE(session.verifyServerProof(Bytes(m2->size(), 0)));
  try {
    await(session.process(server->B(), salt));
    ADD_FAILURE() << "processed twice";
  } catch (const CryptoStateError& e) {
    EXPECT_STREQ(e.what(), "SrpLoginSession.process called twice — start a new session");
  }
  EXPECT_EQ(worker.threads.size(), 1U) << "a refused second call reaches no worker";
}

TEST(AuthStateTest, DerivedProvidersNotifyOnlyWhenTheirValueChanges) {
  // The derived notifiers are built on this object, so it is declared first and destroyed last.
  AuthNotifier auth;
  CurrentUserNotifier current(auth);
  IsAuthenticatedNotifier signedIn(auth);
  CurrentUserMoodNotifier mood(auth);
  int userChanges = 0;
  int flagChanges = 0;
  int moodChanges = 0;
  auto a = current.listen([&](const auto&, const auto&) { ++userChanges; });
  auto b = signedIn.listen([&](const auto&, const auto&) { ++flagChanges; });
  auto c = mood.listen([&](const auto&, const auto&) { ++moodChanges; });
  EXPECT_EQ(mood.moodName(), QStringLiteral("none"));

  // Only the first update changes the user and the flag. The loading and error copies keep both
  // values, so the counts stay at 1. The mood goes from none to none and its count stays at 0.
  auth.update(AuthState::signedIn(user(QStringLiteral("u1")), {}, {}));
  auth.update(auth.state().copyWith({.isLoading = true}));
  auth.update(auth.state().copyWith({.error = QStringLiteral("x")}));
  EXPECT_EQ(userChanges, 1);
  EXPECT_EQ(flagChanges, 1);
  EXPECT_EQ(moodChanges, 0);

  // A new mood makes a different user value, so the user count goes from 1 to 2 and the mood count
  // from 0 to 1, while the id stays "u1".
  auth.update(auth.state().copyWith(
      {.user = auth.state().user->copyWith(std::nullopt, std::nullopt, models::Mood::happy)}));
  EXPECT_EQ(userChanges, 2);
  EXPECT_EQ(moodChanges, 1);
  EXPECT_EQ(mood.moodName(), QStringLiteral("happy"));
  EXPECT_EQ(current.userMap().value(QStringLiteral("id")).toString(), QStringLiteral("u1"));

  // Without a user the mood falls back to none and the map is empty, so readers need no separate
  // signed-out case.
  auth.update(AuthState::signedOut());
  EXPECT_FALSE(signedIn.value());
  EXPECT_EQ(mood.state(), models::Mood::none);
  EXPECT_TRUE(current.userMap().isEmpty());
}

TEST(AuthStateTest, RegisterModeAndHeroCardFlags) {
  IsRegisterModeNotifier mode;
  EXPECT_FALSE(mode.value());
  // toggle() answers the new value, not the old one: false becomes true, then false again.
  EXPECT_TRUE(mode.toggle());
  EXPECT_FALSE(mode.toggle());
  FirstRunHeroDismissedNotifier hero;
  EXPECT_FALSE(hero.value());
  EXPECT_TRUE(hero.dismiss());
  EXPECT_TRUE(hero.value());
}

TEST(AuthStateTest, TheAccountScopedResetRunsInItsOrderAndResetsTheHeroCard) {
  state::ProviderContainer container;
  // Dismissed beforehand, so that the false after the reset comes from the reset and not from the
  // start value.
  container.read(firstRunHeroDismissedProvider).dismiss();
  QStringList ran;
  // Registered out of order; run in the listed order.
  for (const QString& name : {QStringLiteral("friendsStateProvider"),
                              QStringLiteral("serversProvider"), QStringLiteral("pinProvider")}) {
    AccountScope::registerReset(name, [&ran, name](state::ProviderContainer&) { ran << name; });
  }
  resetAccountScopedState(container);
  EXPECT_EQ(ran, (QStringList{QStringLiteral("serversProvider"), QStringLiteral("pinProvider"),
                              QStringLiteral("friendsStateProvider")}));
  EXPECT_FALSE(container.read(firstRunHeroDismissedProvider).value());
  // The size and the last name pin the list itself, so adding, removing or moving an entry at its
  // end has to be matched here.
  EXPECT_EQ(AccountScope::resetOrder().size(), 20);
  EXPECT_EQ(AccountScope::resetOrder().last(), QStringLiteral("acknowledgedNsfwProvider"));
  // The registrations are reached through static calls and outlive this test. The names are
  // registered again with empty callbacks because the earlier ones hold a reference to the local
  // list.
  for (const QString& name : {QStringLiteral("friendsStateProvider"),
                              QStringLiteral("serversProvider"), QStringLiteral("pinProvider")}) {
    AccountScope::registerReset(name, [](state::ProviderContainer&) {});
  }
}

// What another account signing in (or a sign-out) resets in the container:
// every conversation's encryption state and the hero card, not the key service,
// which the key state's own clear empties.
TEST(AuthStateTest, TheAccountScopedResetDisposesEveryConversationsEncryptionState) {
  state::ProviderContainer container;
  const QStringList channels = {QStringLiteral("dm-1"), QStringLiteral("dm-2")};
  for (const QString& id : channels) {
    // Reading a provider is what builds its state, so both channels have something to dispose of.
    container.read(chatEncryptionProvider(id));
  }
  container.read(firstRunHeroDismissedProvider).dismiss();
  resetAccountScopedState(container);
  for (const QString& id : channels) {
    // exists() is asked before the next read, since a read would build the state again and hide a
    // missing disposal.
    EXPECT_FALSE(container.exists(chatEncryptionProvider(id))) << id.toStdString();
  }
  EXPECT_FALSE(container.read(firstRunHeroDismissedProvider).value());
  EXPECT_TRUE(container.exists(cryptoServiceProvider));
  // Read again, a conversation's state is built afresh.
  EXPECT_EQ(container.read(chatEncryptionProvider(channels.first())).state(),
            ChatEncryptionState::absentChannel());
}

}  // namespace
}  // namespace marlune
