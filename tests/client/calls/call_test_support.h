/*
 * Lets tests run real call notifiers against the fake server while everything around them is
 * scripted or recorded. A Party issues tokens for one account, builds a client from them and hands
 * the notifier callbacks from the two doubles, so what the notifier asks for lands in plain
 * vectors. Those callbacks point back into the Party, so the doubles have to live as long as the
 * notifier. Parties built on the same server and clock can call each other; start() has to succeed
 * before a party can count on receiving calls, and destruction waits until the server has seen its
 * stream close.
 */
#pragma once

// A call notifier over the fake server with a clock the test moves, a voice
// session double and recorded notices.

#include "core/services/api/grpc_client.h"
#include "core/services/voice/call_device_services.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_entry.h"
#include "fake_voice_store.h"
#include "features/calls/state/call_notifier.h"
#include "net_test_support.h"

#include "marlune/calls.pb.h"

#include <google/protobuf/text_format.h>

#include <memory>
#include <string>
#include <vector>

namespace marlune::calls::testing {

// Full gRPC method paths, which the fake server's state takes as keys; kIncoming is the one used
// below to count open streams.
inline const std::string kIncoming = "/marlune.CallService/StreamIncomingCalls";
inline const std::string kInitiate = "/marlune.CallService/InitiateCall";
inline const std::string kAnswer = "/marlune.CallService/AnswerCall";
inline const std::string kEnd = "/marlune.CallService/EndCall";
inline const std::string kGetActive = "/marlune.CallService/GetActiveCall";
inline const std::string kHistory = "/marlune.CallService/ListCallHistory";

// What the notifier asked of the voice session.
struct VoiceDouble {
  std::optional<QString> channelId;
  bool videoEnabled = false;
  std::vector<bool> leaves;  // userInitiated of each leave
  std::vector<QString> names;

  // The callbacks capture this and read the fields when asked, so a test can change channelId or
  // videoEnabled at any time, but must not move the double once the notifier holds them.
  CallNotifier::Voice services() {
    CallNotifier::Voice v;
    // Nothing is awaited here, so the leave is recorded and the channel cleared before the call
    // returns; the next channelId question then answers with no channel.
    v.leave = [this](bool userInitiated) -> QCoro::Task<> {
      leaves.push_back(userInitiated);
      channelId.reset();
      co_return;
    };
    v.channelId = [this] { return channelId; };
    v.videoEnabled = [this] { return videoEnabled; };
    v.updateChannelName = [this](const QString& name) { names.push_back(name); };
    return v;
  }
};

struct NoticeLog {
  bool allowed = true;
  bool focused = true;
  std::vector<QString> inApp;    // "title|body"
  std::vector<QString> desktop;  // "callId|caller|channel"
  std::vector<std::function<void()>> taps;
  std::vector<QString> routed;

  // The flags are read at each question, so a test can turn notices off or take the focus away
  // between two calls.
  CallNotifier::Notices services() {
    CallNotifier::Notices n;
    n.allowed = [this] { return allowed; };
    n.windowFocused = [this] { return focused; };
    n.inApp = [this](const QString& icon, const QString& title, const QString& body,
                     std::function<void()> tap) {
      // The icon comes first in the entry, before title and body. The tap is pushed in the same
      // step, so taps[i] is the action of inApp[i] and a test can run it as a click would.
      inApp.push_back(icon + QLatin1Char('|') + title + QLatin1Char('|') + body);
      taps.push_back(std::move(tap));
    };
    n.desktop = [this](const QString& id, const QString& caller, const QString& channel) {
      desktop.push_back(id + QLatin1Char('|') + caller + QLatin1Char('|') + channel);
    };
    n.route = [this](const QString& payload) { routed.push_back(payload); };
    return n;
  }
};

// Takes protobuf text format, so a test writes just the fields it cares about and the rest keep
// their defaults.
inline ::marlune::Call wireCall(const std::string& text) {
  ::marlune::Call call;
  google::protobuf::TextFormat::ParseFromString(text, &call);
  return call;
}

// One signed-in party of the fake server: its client and call notifier.
class Party {
 public:
  // Server and clock are borrowed and must outlive the party. The tokens are set by hand in place
  // of a login, and userId comes from the server's own record of the account.
  Party(fake::FakeApiServer& server, const std::string& account, FakeScheduler& clock,
        voice::ScreenManagementService* screen = nullptr)
      : server_(server) {
    client = std::make_unique<api::GrpcClient>(marlune::testing::configFor(server));
    auto [access, refresh] = server.state().issueTokens(account);
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    userId = QString::fromStdString(fake::accountUser(server.state(), account).id());
    CallNotifier::Services s;
    s.client = client.get();
    s.scheduler = &clock;
    s.userId = userId;
    s.voice = voice.services();
    s.notices = notices.services();
    s.screen = screen;
    // A fixed seed makes the notifier's random choices repeat from run to run.
    s.randomSeed = 3;
    notifier = std::make_unique<CallNotifier>(std::move(s));
  }
  // Waits until the server has noticed the closed stream, so that the next
  // party of the account counts only its own.
  ~Party() {
    // The notifier goes first because it holds a raw pointer to the client that is disposed next.
    notifier.reset();
    marlune::testing::await(client->dispose());
    const auto mine = fake::streamsOf(fake::accountOfUser(server_.state(), userId.toStdString()));
    marlune::testing::spinUntil(
        [&] { return server_.state().stream(kIncoming).openMatching(mine) == 0; });
  }
  // Opens the stream and waits until the server serves it.
  bool start() {
    // Another party of the same account may already have a stream open, so the wait is for one
    // more than now: with one open it waits for two. The result is false if that does not happen
    // within 20 seconds.
    const auto mine = fake::streamsOf(fake::accountOfUser(server_.state(), userId.toStdString()));
    const int before = server_.state().stream(kIncoming).openMatching(mine);
    notifier->start();
    return server_.state().stream(kIncoming).waitUntilOpen(mine, before + 1,
                                                           std::chrono::seconds(20));
  }
  const CallState& state() const { return notifier->state(); }

  std::unique_ptr<api::GrpcClient> client;
  VoiceDouble voice;
  NoticeLog notices;
  std::unique_ptr<CallNotifier> notifier;
  QString userId;

 private:
  // Used again in the destructor, so the server has to be destroyed after every party on it.
  fake::FakeApiServer& server_;
};

}  // namespace marlune::calls::testing
