// The message list and the chat panel on screen (offscreen, inside
// scripts/test-session), against the in-process fake server over TLS:
// - scrolling through 2,000 loaded messages, 90 px a frame from the newest
//   end to the oldest: each frame's time from the scroll step to its swap;
// - 10,000 streamed messages arriving while the list is shown (2,000 loaded,
//   at the newest end, so each arrival trims the oldest), one per frame: each
//   frame's time from the arrival to its swap, and how many took over 16 ms;
// - a cached channel of 10,000 messages opened in the chat panel: from the
//   switch to the first frame that shows its messages.
// Frames are timed on the UI thread (QSG_RENDER_LOOP=basic), so a frame's time
// holds the merge, the list's diff, delegate creation, polish and rendering.
//
//   scripts/test-session build/bench/client/chat/bench_chat_views
//   MARLUNE_BENCH_STREAMED=1000 …   (fewer streamed messages, for a quick run)
//
// Each figure stands beside its anchor in the same run: a stock ListView
// (list_anchor.h) over the same rows with a plain delegate, taking turns with
// the message list frame by frame; `ratio` is median over the anchor's median,
// `cpu_ratio` the same in the UI thread's CPU time (the load taken out).
//
// Reading (RelWithDebInfo, 15 cores shared with seven builds, load 33–45):
//   scrolling 2,000: median 12.0 ms beside 7.1 ms (1.70×; CPU 1.86×), 138 of
//     991 frames over 16 ms (the anchor 12 of 1,463)
//   10,000 streamed: median 13.8 ms beside 8.3 ms (1.66×; CPU 1.61×), the
//     merge 1.7 ms; first thousand 13.1 ms, last thousand 18.2 ms as the load
//     moved (no growth with the count: the rows change in place)
//   cached channel opened: 71 ms beside 24.7 ms for 2,000 stock rows (2.9×)
// Before, the same machine (load 30, the anchor run apart): scrolling 8.6 ms
// beside 5.1 ms (1.67×), 1,000 streamed 12.5 ms beside 5.3 ms (2.35×), opened
// in 128 ms beside 12.8 ms (10×). A plain delegate over the same model scrolls
// at 1.03× its anchor: what is left is the bubble's items and bindings; of an
// arrival, the notifier's copy of its list and the cache write.
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/rules/markdown_blocks.h"
#include "features/chat/rules/message_rules.h"
#include "features/chat/state/chat_state.h"
#include "list_anchor.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "signed_in_scene.h"

#include <benchmark/benchmark.h>

#include "frame_stats.h"

#include "marlune/auth.pb.h"
#include "marlune/channels.pb.h"
#include "marlune/chat.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;

constexpr qint64 kBaseMs = 1'700'000'000'000;
constexpr int kLoaded = 2000;
// The streamed messages: 10,000 unless MARLUNE_BENCH_STREAMED says otherwise.
int streamedCount() {
  const int asked = qEnvironmentVariableIntValue("MARLUNE_BENCH_STREAMED");
  return asked > 0 ? asked : 10'000;
}
constexpr int kCached = 10'000;
const QString kCacheKey(64, QLatin1Char('3'));

// Bodies of every kind the bubble draws, in turn.
std::string body(int i) {
  switch (i % 5) {
    case 0:
      return "message " + std::to_string(i) + " with **bold**, *italics* and `code`";
    case 1:
      return "@bob have a look at https://example.org/page/" + std::to_string(i);
    case 2:
      return "- first point " + std::to_string(i) + "\n- second point\n\n> and a quote";
    case 3:
      return "A longer message that wraps over more than one line in a list of ordinary width, "
             "so rows are of mixed heights, number " +
             std::to_string(i) + ".";
    default:
      return "short " + std::to_string(i);
  }
}

::marlune::ChatMessage wireMessage(const std::string& channel, int i) {
  ::marlune::ChatMessage m;
  m.set_id(channel + "-m" + std::to_string(i));
  m.set_channel_id(channel);
  const int author = (i / 3) % 7;  // runs of three by one author, so groups form
  m.set_author_id("u" + std::to_string(author));
  m.set_author_name("user " + std::to_string(author));
  m.set_content(body(i));
  m.set_timestamp(kBaseMs + static_cast<qint64>(i) * 37'000);
  return m;
}

models::ChatMessage modelMessage(const QString& channel, int i) {
  models::ChatMessage m;
  const auto w = wireMessage(channel.toStdString(), i);
  m.id = QString::fromStdString(w.id());
  m.channelId = channel;
  m.authorId = QString::fromStdString(w.author_id());
  m.authorName = QString::fromStdString(w.author_name());
  m.content = QString::fromStdString(w.content());
  m.timestamp = QDateTime::fromMSecsSinceEpoch(w.timestamp());
  return m;
}

using bench::AnchorRow;
using bench::AnchorRows;
using bench::AnchorView;
using bench::FrameStats;

// The anchor's row of message `i`: the author, the time text and the body's
// blocks as the bubble draws them.
AnchorRow anchorRow(const QString& channel, int i) {
  static MessageTimeTexts times;
  const models::ChatMessage m = modelMessage(channel, i);
  QStringList html;
  for (const MessageBlock& b : markdownBody(m.content, {}).blocks) html << b.html;
  QString body = html.join(QStringLiteral("<br>"));
  body.replace(QChar(kCodeColour), QStringLiteral("#e6e6ea"));
  return {m.authorName, times.text(m.id, m.timestamp, QDate::currentDate()), body};
}

// Rows 0 .. count - 1 of `channel`, newest first.
QList<AnchorRow> anchorRows(const QString& channel, int count) {
  QList<AnchorRow> rows;
  rows.reserve(count);
  for (int i = count - 1; i >= 0; --i) rows << anchorRow(channel, i);
  return rows;
}

// 90 px a frame from the newest end up to the oldest, where the view stops.
// `step` makes one frame and returns its time, or nothing at the top.
template <typename FrameAfter>
auto scrollStepper(QQuickItem* view, FrameAfter frameAfter) {
  QMetaObject::invokeMethod(view, "positionViewAtBeginning");
  frameAfter([] {});
  return [view, frameAfter]() -> std::optional<double> {
    const double top = view->property("originY").toDouble();
    const double y = view->property("contentY").toDouble();
    if (y <= top + 0.5) return std::nullopt;
    return frameAfter([&] { view->setProperty("contentY", std::max(top, y - 90)); });
  };
}

// The medians of the first and of the last thousand frames (no growth
// between them is the aim), beside the anchor's median.
void reportAgainst(benchmark::State& state, const FrameStats& frames, const FrameStats& anchor) {
  frames.report(state);
  anchor.report(state, "anchor_");
  if (anchor.median() > 0) state.counters["ratio"] = frames.median() / anchor.median();
}

// The frames' median CPU time beside the anchor's: the same comparison with
// the time the machine's load took out.
void reportCpu(benchmark::State& state, const FrameStats& cpu, const FrameStats& anchorCpu) {
  state.counters["cpu_median_ms"] = cpu.median();
  state.counters["anchor_cpu_median_ms"] = anchorCpu.median();
  if (anchorCpu.median() > 0) state.counters["cpu_ratio"] = cpu.median() / anchorCpu.median();
}

// One signed-in container over the process's fake server, and a window.
class Scene : public bench::SignedInScene {
 public:
  Scene() {
    exposeChatProvidersToQml();
    exposeChannelsProvidersToQml();
    container->read(messageDatabaseProvider).openAtPath(cacheDir.path(), kCacheKey);
    signIn();
  }
  ~Scene() override {
    // The cache closes, and the container goes, while its folder is still there.
    closeWindow();
    state::ProvidersQml::setContainer(nullptr);
    container->read(messageDatabaseProvider).close();
    container.reset();
  }
  void show(const QByteArray& body) {
    SignedInScene::show(
        "import QtQuick\nimport Marlune\nWindow { width: 640; height: 760; visible: "
        "true; color: Theme.colors.surface\n" +
            body + "\n}",
        "qrc:/bench_chat_scene.qml");
  }
  // The time from `change` to the swap of the frame that follows it.
  // The thread's CPU time of it is `cpuMs` afterwards.
  double frameAfter(const std::function<void()>& change) {
    const int before = swapped;
    const double cpu = bench::threadCpuMs();
    QElapsedTimer t;
    t.start();
    change();
    window->update();
    if (!waitFor([&] { return swapped > before; }, 10'000)) throw std::runtime_error("no frame");
    cpuMs = bench::threadCpuMs() - cpu;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  double cpuMs = 0;
  QQuickItem* find(const QString& name) const { return root->findChild<QQuickItem*>(name); }
  ChatNotifier& chat(const QString& channel) { return container->read(chatStateProvider(channel)); }
  // Pages in older messages until `count` are loaded.
  void loadAll(const QString& channel, int count) {
    ChatNotifier& c = chat(channel);
    if (!waitFor([&] { return !c.state().isLoading && c.state().count() > 0; })) {
      throw std::runtime_error("the channel did not load");
    }
    while (c.state().count() < count && c.state().hasMore) {
      testing::await(c.loadMore());
    }
    QCoreApplication::processEvents();
  }

  QTemporaryDir cacheDir;
};

void seedServer(const std::string& channel, int count) {
  testing::processApiServer().state().extension<fake::FakeChatStore>().with(
      [&](fake::FakeChatStore::Data& d) {
        for (int i = 0; i < count; ++i) d.messages.push_back(wireMessage(channel, i));
      });
}

void BM_ScrollThroughLoadedMessages(benchmark::State& state) {
  seedServer("scroll", kLoaded);
  for (auto _ : state) {
    AnchorView stock;
    AnchorRows rows(anchorRows(QStringLiteral("scroll"), kLoaded));
    stock.setRows(&rows);
    Scene scene;
    scene.show(R"(MessageList { objectName: "list"; anchors.fill: parent; channelId: "scroll" })");
    scene.loadAll(QStringLiteral("scroll"), kLoaded);
    auto* view = scene.find(QStringLiteral("list"))->property("view").value<QQuickItem*>();
    auto stockStep =
        scrollStepper(stock.view(), [&](const auto& change) { return stock.frameAfter(change); });
    auto step = scrollStepper(view, [&](const auto& change) { return scene.frameAfter(change); });
    // A frame of each in turn, so the machine's load weighs on both alike.
    FrameStats anchor;
    FrameStats frames;
    FrameStats anchorCpu;
    FrameStats cpu;
    QElapsedTimer total;
    qint64 ns = 0;
    for (bool more = true, stockMore = true; more || stockMore;) {
      if (stockMore) {
        const auto ms = stockStep();
        stockMore = ms.has_value() && anchor.ms.size() < 20'000;
        if (ms) {
          anchor.add(*ms);
          anchorCpu.add(stock.cpuMs);
        }
      }
      if (more) {
        total.start();
        const auto ms = step();
        ns += total.nsecsElapsed();
        more = ms.has_value() && frames.ms.size() < 20'000;
        if (ms) {
          frames.add(*ms);
          cpu.add(scene.cpuMs);
        }
      }
    }
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    reportAgainst(state, frames, anchor);
    reportCpu(state, cpu, anchorCpu);
    state.counters["loaded"] = scene.chat(QStringLiteral("scroll")).state().count();
  }
}
BENCHMARK(BM_ScrollThroughLoadedMessages)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StreamedMessagesWhileShown(benchmark::State& state) {
  seedServer("stream", kLoaded);
  const int streamed = streamedCount();
  for (auto _ : state) {
    AnchorView stock;
    AnchorRows rows(anchorRows(QStringLiteral("stream"), kLoaded));
    stock.setRows(&rows);
    stock.frameAfter([] {});
    Scene scene;
    scene.show(R"(MessageList { objectName: "list"; anchors.fill: parent; channelId: "stream" })");
    scene.loadAll(QStringLiteral("stream"), kLoaded);
    ChatNotifier& chat = scene.chat(QStringLiteral("stream"));
    scene.frameAfter([] {});
    // An arrival in each in turn, so the machine's load weighs on both alike.
    FrameStats anchor;
    FrameStats frames;
    FrameStats changes;  // the merge and the list's update, before the frame
    FrameStats anchorCpu;
    FrameStats cpu;
    QElapsedTimer total;
    qint64 ns = 0;
    for (int i = 0; i < streamed; ++i) {
      AnchorRow next = anchorRow(QStringLiteral("stream"), kLoaded + i);
      anchor.add(stock.frameAfter([&] { rows.arrive(std::move(next), kLoaded); }));
      anchorCpu.add(stock.cpuMs);
      const auto m = modelMessage(QStringLiteral("stream"), kLoaded + i);
      total.start();
      frames.add(scene.frameAfter([&] {
        QElapsedTimer merge;
        merge.start();
        chat.applyIncomingMessage(m);
        changes.add(static_cast<double>(merge.nsecsElapsed()) / 1e6);
      }));
      ns += total.nsecsElapsed();
      cpu.add(scene.cpuMs);
    }
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    reportAgainst(state, frames, anchor);
    reportCpu(state, cpu, anchorCpu);
    const auto n = frames.ms.size();
    state.counters["change_median_ms"] = changes.median();
    state.counters["first1000_median_ms"] = frames.quantile(0.5, 0, 1000);
    state.counters["last1000_median_ms"] = frames.quantile(0.5, n > 1000 ? n - 1000 : 0);
    state.counters["over_16ms_after_first"] = static_cast<double>(
        std::count_if(frames.ms.begin() + 1, frames.ms.end(), [](double v) { return v > 16.0; }));
    state.counters["held"] = chat.state().count();
  }
}
BENCHMARK(BM_StreamedMessagesWhileShown)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OpenCachedChannelInThePanel(benchmark::State& state) {
  // The anchor: two lists of 2,000 rows, shown in turn, a round before each of the panel's.
  AnchorView stock;
  AnchorRows stockA(anchorRows(QStringLiteral("cached-a"), kLoaded));
  AnchorRows stockB(anchorRows(QStringLiteral("cached-b"), kLoaded));
  double anchorMs = 0;
  Scene scene;
  const QStringList channels = {QStringLiteral("cached-a"), QStringLiteral("cached-b")};
  testing::processApiServer().state().extension<fake::FakeChannelStore>().with(
      [&](fake::FakeChannelStore::Data& d) {
        for (const QString& id : channels + QStringList{QStringLiteral("start")}) {
          ::marlune::Channel c;
          c.set_id(id.toStdString());
          c.set_server_id("s1");
          c.set_name(id.toStdString());
          c.set_type(::marlune::CHANNEL_TYPE_TEXT);
          d.channels.push_back(c);
        }
      });
  for (const QString& id : channels) {
    QList<models::ChatMessage> stored;
    for (int i = 0; i < kCached; ++i) stored.append(modelMessage(id, i));
    scene.container->read(messageDatabaseProvider).upsertMessages(stored);
  }
  testing::await(scene.container->read(channelsStateProvider).loadChannels(QStringLiteral("s1")));
  scene.show(R"(
    property string channel: "start"
    ChatPanel { objectName: "panel"; anchors.fill: parent; channelId: channel })");
  int round = 0;
  double totalMs = 0;
  for (auto _ : state) {
    anchorMs += stock.frameAfter([&] { stock.setRows(round % 2 == 0 ? &stockA : &stockB); });
    const QString next = channels[round++ % 2];
    QElapsedTimer t;
    t.start();
    scene.root->setProperty("channel", next);
    // The first frame whose list shows a bubble of the new channel.
    auto* list = scene.find(QStringLiteral("chatMessageList"));
    auto shows = [&] {
      return list != nullptr && list->isVisible() && scene.chat(next).state().count() > 0 &&
             !scene.chat(next).state().isLoading;
    };
    const int before = scene.swapped;
    if (!scene.waitFor([&] { return shows() && scene.swapped > before; })) {
      state.SkipWithError("the channel did not show");
      break;
    }
    // A frame rendered after it showed.
    const int shown = scene.swapped;
    scene.window->update();
    scene.waitFor([&] { return scene.swapped > shown; });
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    totalMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  state.counters["cached"] = kCached;
  if (round > 0 && anchorMs > 0) {
    state.counters["anchor_ms"] = anchorMs / round;
    state.counters["ratio"] = totalMs / anchorMs;
  }
}
BENCHMARK(BM_OpenCachedChannelInThePanel)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return marlune::bench::runViewBenchmarks(argc, argv, "bench_chat_views");
}
