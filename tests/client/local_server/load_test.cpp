// A bounded load case on loopback: many sessions posting to shared channels
// at once; every member's streams carry every message once, in the server's order.
#include "local_server_test_support.h"

#include "fake_chat_store.h"

#include <map>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::configFor;
using testing::spinUntil;

// With 20 clients and 100 messages each, the run posts 2000 messages over 60 streams: two channel
// streams and one all-messages stream for each client.
constexpr int kClients = 20;
constexpr int kMessagesEach = 100;
const QStringList kChannels = {QStringLiteral("c-one"), QStringLiteral("c-two")};

// Builds the seed as one JSON object per line. Accounts come first, then the server, then its
// channels, so a line names only ids defined above it.
QByteArray loadSeed() {
  QByteArray seed;
  QStringList members;
  for (int i = 0; i < kClients; ++i) {
    seed +=
        QStringLiteral(
            R"({"kind":"account","id":"u%1","email":"user%1@example.test","password":"pass %1","username":"user%1"})")
            .arg(i)
            .toUtf8() +
        '\n';
    // u0 owns the server and is left out of the member list. The ids are quoted here because the
    // joined text goes straight into a JSON array.
    if (i > 0) members << QStringLiteral("\"u%1\"").arg(i);
  }
  seed += QStringLiteral(R"({"kind":"server","id":"s","name":"Busy","owner":"u0","members":[%1]})")
              .arg(members.join(QLatin1Char(',')))
              .toUtf8() +
          '\n';
  for (const QString& c : kChannels) {
    // One arg() call fills both %1 markers, so a channel's name equals its id.
    seed += QStringLiteral(R"({"kind":"channel","id":"%1","server":"s","name":"%1","type":"text"})")
                .arg(c)
                .toUtf8() +
            '\n';
  }
  return seed;
}

// One session: its streams and the ids they delivered.
struct Member {
  std::unique_ptr<api::GrpcClient> client;
  // A map keeps its values in place when a key is added, so the first channel's record stays where
  // its stream writes while the second is created.
  std::map<QString, Received> channel;
  Received all;
  // Declared last, so the streams are destroyed before the records they write to and the client
  // they came from.
  std::vector<api::MessageStream> streams;
};

// Posts one message at a time, alternating channels: even n goes to c-one and odd n to c-two, 50
// each. The client and the counter are held by reference and must outlive the task. A send that
// throws leaves done unchanged, so the caller's wait runs into its time limit.
QCoro::Task<> postAll(api::GrpcClient& client, int who, int& done) {
  for (int n = 0; n < kMessagesEach; ++n) {
    const QString id = QStringLiteral("%1-%2").arg(who).arg(n);
    auto sent = client.sendMessage(kChannels[n % kChannels.size()], id, id);
    co_await sent;
  }
  ++done;
}

// Keeps arrival order and repeats, so one list comparison catches a lost, doubled or misplaced
// message.
QStringList idsIn(const Received& r) {
  QStringList out;
  for (const auto& m : r.items) out.append(m.id);
  return out;
}

TEST(LoadTest, EveryMembersStreamsGetEveryMessageOnceInTheServersOrder) {
  fake::FakeApiServer server;
  loadSeedText(server.state(), loadSeed(), QStringLiteral("seed"));
  // Sized once and not grown later, because the streams write into records inside these elements.
  std::vector<Member> members(kClients);
  for (int i = 0; i < kClients; ++i) {
    Member& m = members[static_cast<std::size_t>(i)];
    m.client = signedIn(configFor(server), QStringLiteral("user%1@example.test").arg(i),
                        QStringLiteral("pass %1").arg(i));
    for (const QString& c : kChannels) {
      m.streams.push_back(
          collect([&](auto item, auto done) { return m.client->streamMessages(c, 0, item, done); },
                  m.channel[c]));
    }
    m.streams.push_back(collect(
        [&](auto item, auto done) { return m.client->streamAllMessages({}, item, done); }, m.all));
  }
  const auto any = [](const fake::StreamCaller&) { return true; };
  // Nothing is posted until all 40 channel streams are open, since the final comparison expects
  // each stream to hold the whole run.
  ASSERT_TRUE(server.state()
                  .stream("/marlune.ChatService/StreamMessages")
                  .waitUntilOpen(any, kClients * static_cast<int>(kChannels.size()),
                                 std::chrono::seconds(30)));
  ASSERT_TRUE(server.state()
                  .stream("/marlune.ChatService/StreamAllMessages")
                  .waitUntilOpen(any, kClients, std::chrono::seconds(30)));

  int finished = 0;
  std::vector<QCoro::Task<>> posting;
  // QCoro tasks start when they are called, so each client has its first post under way before the
  // next one begins.
  for (int i = 0; i < kClients; ++i) {
    posting.push_back(postAll(*members[static_cast<std::size_t>(i)].client, i, finished));
  }
  const std::size_t total = static_cast<std::size_t>(kClients * kMessagesEach);
  ASSERT_TRUE(spinUntil(
      [&] {
        // Channel streams are not counted here; the closing messages below settle when those are
        // complete.
        if (finished < kClients) return false;
        for (const Member& m : members) {
          if (m.all.items.size() < total) return false;
        }
        return true;
      },
      120000))
      << "posted by " << finished << " of " << kClients;
  // One last message in each channel: a stream delivers in order, so once
  // it has its channel's last one, anything extra (a duplicate) came before.
  for (const QString& c : kChannels) {
    await(members[0].client->sendMessage(c, QStringLiteral("last"), QStringLiteral("last-") + c));
  }
  const auto hasLast = [](const Received& r, int count) {
    int seen = 0;
    for (const auto& m : r.items) seen += m.content == QStringLiteral("last") ? 1 : 0;
    return seen >= count;
  };
  ASSERT_TRUE(spinUntil(
      [&] {
        for (const Member& m : members) {
          // The all-messages stream must show both closing messages, while a channel stream can
          // show just its own.
          if (!hasLast(m.all, static_cast<int>(kChannels.size()))) return false;
          for (const QString& c : kChannels) {
            if (!hasLast(m.channel.at(c), 1)) return false;
          }
        }
        return true;
      },
      120000));
  // Posted contents look like "3-17", so matching on "last" removes nothing but the closing
  // messages.
  const auto dropLast = [](Received& r) {
    std::erase_if(r.items, [](const auto& m) { return m.content == QStringLiteral("last"); });
  };
  for (Member& m : members) {
    dropLast(m.all);
    for (const QString& c : kChannels) dropLast(m.channel[c]);
  }

  // The server's order: the order the store kept them in.
  QStringList order;
  std::map<QString, QStringList> orderIn;
  server.state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
    for (const auto& m : d.messages) {
      if (m.content() == "last") continue;
      order.append(QString::fromStdString(m.id()));
      orderIn[QString::fromStdString(m.channel_id())].append(QString::fromStdString(m.id()));
    }
  });
  // Checked before the comparisons, so that streams and store cannot agree on a short list.
  ASSERT_EQ(static_cast<std::size_t>(order.size()), total);
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    const Member& m = members[i];
    EXPECT_EQ(idsIn(m.all), order);
    for (const QString& c : kChannels) EXPECT_EQ(idsIn(m.channel.at(c)), orderIn[c]);
    // The stream must still be open, so its list was not cut off by an early end.
    EXPECT_FALSE(m.all.done);
  }
  for (Member& m : members) {
    // Streams are dropped before their client is disposed.
    m.streams.clear();
    await(m.client->dispose());
  }
}

}  // namespace
}  // namespace marlune::local::test
