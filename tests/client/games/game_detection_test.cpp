// Game detection as sequences of polls over scripted process and window
// lists on a fake clock: two sightings in a row, launchers, process order,
// window handles, what a poll emits, stop and restart, and failed lists.
#include "core/async/uncaught.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"
#include "features/games/services/game_detection_service.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlune::games {
namespace {

using voice::ProcessInfo;
using voice::WindowInfo;

// Tests move the fake clock in steps of this, so one step brings exactly one timed poll.
constexpr int kInterval = GameDetectionService::kPollIntervalMs;

// Three games built around matching. The third argument of GameExecutable marks a launcher;
// emberfall has one, tidewright two, lumen none. Entries may carry a folder such as "bin/", while
// the processes in the tests carry a bare name: "bin/Emberfall.x86_64" has to match a process
// called "Emberfall.x86_64".
GameDatabase fixtureDatabase() {
  auto entry = [](const char* id, QList<GameExecutable> executables) {
    GameEntry e;
    e.id = QString::fromUtf8(id);
    e.name = QString::fromUtf8(id).toUpper();
    e.executables = std::move(executables);
    return e;
  };
  const QString linux = QStringLiteral("linux");
  return GameDatabase::fromEntries({
      entry("emberfall", {GameExecutable(QStringLiteral("bin/emberfall-launcher"), linux, true),
                          GameExecutable(QStringLiteral("bin/Emberfall.x86_64"), linux)}),
      entry("tidewright", {GameExecutable(QStringLiteral("tide-launcher"), linux, true),
                           GameExecutable(QStringLiteral("tide-updater"), linux, true),
                           GameExecutable(QStringLiteral("Tidewright"), linux)}),
      entry("lumen", {GameExecutable(QStringLiteral("lumen"), linux)}),
  });
}

// The path is made up from the name, so a test that gives a name with a folder in it gets that
// folder in both fields.
ProcessInfo process(std::int64_t pid, const char* name) {
  return ProcessInfo{pid, QString::fromUtf8(name),
                     QStringLiteral("/games/") + QString::fromUtf8(name)};
}

// The default title differs from every process name used here, so such a window counts as a titled
// one. A test of untitled windows passes the process name as the title.
WindowInfo window(const char* process, std::int64_t handle, const char* title = "A window") {
  WindowInfo w;
  w.processName = QString::fromUtf8(process);
  w.handle = handle;
  w.title = QString::fromUtf8(title);
  return w;
}

struct Poll {
  std::vector<ProcessInfo> processes;
  std::vector<WindowInfo> windows;
};

// The lists of one poll after another; a poll past the script sees nothing.
struct Script {
  std::vector<Poll> polls;
  std::size_t next = 0;
  // -1 converts to the largest std::size_t, an index no script reaches, so by default no poll
  // fails.
  std::size_t failAt = static_cast<std::size_t>(-1);
  std::vector<ProcessInfo> processes() {
    // The index moves on before the failure check, so a failing poll uses up its script entry.
    // With failAt = 1 the poll after the failure reads entry 2, not entry 1 again.
    const std::size_t at = next++;
    if (at == failAt) {
      throw std::runtime_error("the process list is not valid JSON");
    }
    return at < polls.size() ? polls[at].processes : std::vector<ProcessInfo>{};
  }
  std::vector<WindowInfo> windows() const {
    // Reads the entry that the processes() call just before it took, so the process list has to be
    // asked for first in each poll. Without such a call next is 0, the subtraction wraps to the
    // largest index and the list is empty.
    const std::size_t at = next - 1;
    return at < polls.size() ? polls[at].windows : std::vector<WindowInfo>{};
  }
};

// A fixed, non-zero start of time, so that reported start times can be turned back into poll
// numbers.
const QDateTime kBase = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// One event as text: each game "id/pid/handle/poll it was reported at".
std::string describe(const DetectedGames& games) {
  QStringList parts;
  for (const DetectedGame& g : games) {
    // Integer division drops the part of an interval left over: a start at two intervals gives 2,
    // and one at three intervals plus 1000 ms still gives 3.
    const qint64 poll = kBase.msecsTo(g.started) / kInterval;
    parts << QStringLiteral("%1/%2/%3/%4")
                 .arg(g.entry.id)
                 .arg(g.processId)
                 .arg(g.windowHandle ? QString::number(*g.windowHandle) : QStringLiteral("-"))
                 .arg(poll);
  }
  return "[" + parts.join(QLatin1Char(',')).toStdString() + "]";
}

// Ties one script, one fake clock and one service together. The callbacks given to the service
// hold this object's address, so it must stay where it was built. The service is declared after
// the clock and the script and is therefore destroyed before them.
class Detection {
 public:
  explicit Detection(Script script) : script_(std::move(script)) {
    GameDetectionService::Services s;
    s.listProcesses = [this] { return script_.processes(); };
    s.listWindows = [this] { return script_.windows(); };
    s.scheduler = &clock;
    // Game start times come from the same fake clock that drives the polls, so advancing it moves
    // both in step.
    s.clock = [this] { return kBase.addMSecs(clock.nowMs()); };
    service = std::make_unique<GameDetectionService>(fixtureDatabase(), std::move(s));
  }
  // Subscribing already records something: the service sends its current list at once. The caller
  // has to keep the returned subscription, because polling stops when the last one goes.
  state::Subscription listen() {
    return service->subscribe(
        [this](const DetectedGames& games) { events.push_back(describe(games)); });
  }
  // The events of the next poll, "-" for none.
  std::string nextPoll() {
    // Dropping the earlier events first means the result holds just what this one interval
    // produced.
    events.clear();
    clock.advance(kInterval);
    return joined();
  }
  // Several events are joined with a space, so a poll that emits twice gives "[...] [...]" and
  // fails the comparison instead of passing on its last event.
  std::string joined() const {
    if (events.empty()) {
      return "-";
    }
    std::string out;
    for (const auto& e : events) {
      out += (out.empty() ? "" : " ") + e;
    }
    return out;
  }

  FakeScheduler clock;
  Script script_;
  std::unique_ptr<GameDetectionService> service;
  std::vector<std::string> events;
};

// Each case is a script and the events it must give. In the first one the poll at subscription
// sees the game once and the list stays "[]"; the poll one interval later sees it again and
// reports it with start 1; the third finds nothing changed and gives "-".
TEST(GameDetection, PollSequences) {
  const ProcessInfo ember = process(10, "Emberfall.x86_64");
  const ProcessInfo tide = process(20, "tidewright");
  const struct {
    const char* name;
    std::vector<Poll> polls;
    // What each poll emits; the first one also follows the list sent at subscription.
    std::vector<std::string> events;
  } cases[] = {
      {"reported on the second sighting in a row",
       {{{ember}}, {{ember}}, {{ember}}},
       {"[]", "[emberfall/10/-/1]", "-"}},
      {"seen once, never reported", {{{ember}}, {}, {{ember}}, {}}, {"[]", "-", "-", "-"}},
      {"a missed poll removes it; it comes back after two sightings with a new start",
       {{{ember}}, {{ember}}, {}, {{ember}}, {{ember}}},
       {"[]", "[emberfall/10/-/1]", "[]", "-", "[emberfall/10/-/4]"}},
      {"a replaced process keeps the first one's pid and start",
       {{{ember}}, {{ember}}, {{process(11, "emberfall.X86_64")}}},
       {"[]", "[emberfall/10/-/1]", "-"}},
      {"launcher then game keeps the game",
       {{{process(5, "emberfall-launcher"), ember}}, {{process(5, "emberfall-launcher"), ember}}},
       {"[]", "[emberfall/10/-/1]"}},
      {"game then launcher keeps the game",
       {{{ember, process(5, "emberfall-launcher")}}, {{ember, process(5, "emberfall-launcher")}}},
       {"[]", "[emberfall/10/-/1]"}},
      {"two launchers keep the first",
       {{{process(7, "tide-launcher"), process(8, "tide-updater")}},
        {{process(7, "tide-launcher"), process(8, "tide-updater")}}},
       {"[]", "[tidewright/7/-/1]"}},
      {"two games in process order",
       {{{tide, ember}}, {{tide, ember}}, {{ember, tide}}},
       {"[]", "[tidewright/20/-/1,emberfall/10/-/1]", "-"}},
      {"a game that goes leaves the other",
       {{{tide, ember}}, {{tide, ember}}, {{ember}}},
       {"[]", "[tidewright/20/-/1,emberfall/10/-/1]", "[emberfall/10/-/1]"}},
      {"names are matched whole, not split, in any case",
       {{{process(1, "bin/Emberfall.x86_64"), process(2, "TIDEWRIGHT"), process(3, "")}},
        {{process(1, "bin/Emberfall.x86_64"), process(2, "TIDEWRIGHT"), process(3, "")}}},
       {"[]", "[tidewright/2/-/1]"}},
      {"a window change alone emits the list with the new handle",
       {{{ember}},
        {{ember}},
        {{ember}, {window("Emberfall.x86_64", 99)}},
        {{ember}, {window("Emberfall.x86_64", 99)}},
        {{ember}, {window("emberfall.x86_64", 98)}},
        {{ember}}},
       {"[]", "[emberfall/10/-/1]", "[emberfall/10/99/1]", "-", "[emberfall/10/98/1]",
        "[emberfall/10/-/1]"}},
      {"a window seen at the report is in the first list",
       {{{ember}}, {{ember}, {window("Emberfall.x86_64", 42)}}},
       {"[]", "[emberfall/10/42/1]"}},
      {"a launcher's window is not the game's",
       {{{ember}, {window("emberfall-launcher", 7)}}, {{ember}, {window("emberfall-launcher", 7)}}},
       {"[]", "[emberfall/10/-/1]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Detection d(Script{c.polls});
    auto sub = d.listen();
    // Entry 0 is what subscribing produced, including the immediate poll of script entry 0. That
    // is why the loop starts at 1, and why event i belongs to script entry i and to a start time
    // of i intervals.
    std::vector<std::string> got{d.joined()};
    for (std::size_t i = 1; i < c.events.size(); ++i) {
      got.push_back(d.nextPoll());
    }
    EXPECT_EQ(got, c.events);
  }
}

// Tests the window choice on its own, without a service or polls. For the first case, window 1 is
// passed over because its title equals the process name, 2 is taken, and 3 comes too late.
TEST(GameDetection, WindowsByProcessName) {
  const struct {
    const char* name;
    std::vector<WindowInfo> windows;
    std::vector<std::pair<const char*, std::int64_t>> handles;
  } cases[] = {
      {"the first titled window wins over one titled with the process name",
       {window("lumen", 1, "lumen"), window("lumen", 2, "Lumen – level 3"),
        window("lumen", 3, "Map")},
       {{"lumen", 2}}},
      {"without a titled window the first one",
       {window("lumen", 4, "lumen"), window("lumen", 5, "lumen")},
       {{"lumen", 4}}},
      {"handle 0 and empty names are never used",
       {window("lumen", 0, "Lumen"), window("", 6, "Lumen"), window("Lumen", 7, "Lumen")},
       {{"lumen", 7}}},
      {"keys are lower-cased; the title compares exactly",
       {window("Lumen", 8, "lumen"), window("LUMEN", 9, "Lumen")},
       {{"lumen", 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto handles = buildHandleByExe(c.windows);
    // The size is compared as well as the values, so a key that should not be there, such as the
    // empty name, fails the case too.
    ASSERT_EQ(handles.size(), static_cast<qsizetype>(c.handles.size()));
    for (const auto& [key, handle] : c.handles) {
      EXPECT_EQ(handles.value(QString::fromUtf8(key)), handle);
    }
  }
}

TEST(GameDetection, ARunningGameIsReportedOneIntervalAfterTheFirstSubscriber) {
  Script script;
  // Three equal polls: one is used at subscription, one at the first interval, and one is spare.
  script.polls.assign(3, Poll{{process(10, "lumen")}, {}});
  Detection d(script);
  EXPECT_FALSE(d.service->isPolling());
  auto sub = d.listen();
  EXPECT_TRUE(d.service->isPolling());
  EXPECT_EQ(d.events, std::vector<std::string>{"[]"});
  d.events.clear();
  // The immediate poll was the first sighting. One millisecond short of the interval there must be
  // no event; the last millisecond brings the second sighting and the report.
  d.clock.advance(kInterval - 1);
  EXPECT_TRUE(d.events.empty());
  d.clock.advance(1);
  EXPECT_EQ(d.events, std::vector<std::string>{"[lumen/10/-/1]"});
  // The list that can be asked for has to agree with the last one emitted.
  EXPECT_EQ(describe(d.service->current()), "[lumen/10/-/1]");
}

TEST(GameDetection, StopAndRestartReplaysTheListThenPollsAfresh) {
  Script script;
  const Poll lumen{{process(10, "lumen")}, {}};
  const Poll both{{process(10, "lumen"), process(20, "tidewright")}, {}};
  // Entry 0 is read at subscription and entry 1 one interval later. Nothing reads while stopped,
  // so entry 2 is left for the restart and entry 3 for the poll after it.
  script.polls = {lumen, both, /* stopped */ both, both, both};
  Detection d(script);
  auto first = d.listen();
  // Counted: the first one leaving does not stop polling.
  auto second = d.service->subscribe([](const DetectedGames&) {});
  EXPECT_EQ(d.service->subscriberCount(), 2);
  EXPECT_EQ(d.nextPoll(), "[lumen/10/-/1]");  // tidewright is pending
  first.reset();
  EXPECT_TRUE(d.service->isPolling());
  second.reset();
  EXPECT_FALSE(d.service->isPolling());
  // Stopping must also take the timer off the scheduler, not just ignore it when it fires.
  EXPECT_EQ(d.clock.pendingCount(), 0u);
  EXPECT_EQ(d.nextPoll(), "-");  // nothing polls while stopped

  // The old list at once; tidewright's sighting before the stop is forgotten.
  d.events.clear();
  // Puts the restart off the old poll rhythm: it happens at two intervals plus 1000 ms, and the
  // next poll comes one full interval after that.
  d.clock.advance(1000);
  auto again = d.listen();
  EXPECT_EQ(d.joined(), "[lumen/10/-/1]");
  // Two polls before the stop and one at the restart make three. That poll emitted nothing, since
  // tidewright had just its first new sighting.
  EXPECT_EQ(d.script_.next, 3u);  // the restart polled at once
  // lumen keeps start 1 from the list held over the stop. tidewright is reported at three
  // intervals plus 1000 ms, which describe() rounds down to 3.
  EXPECT_EQ(d.nextPoll(), "[lumen/10/-/1,tidewright/20/-/3]");
}

// Both parts subscribe to a running game and let one poll throw; they differ in whether that poll
// is a timed one or the immediate one.
TEST(GameDetection, FailedListsReachTheUncaughtHandler) {
  std::vector<QString> reported;
  setUncaughtErrorHandlerForTesting(
      [&](const std::exception_ptr& e, const QString&) { reported.push_back(errorText(e)); });
  const Poll lumen{{process(10, "lumen")}, {}};

  // A timed poll fails: nothing changes, the next timed poll still runs.
  {
    Script script;
    script.polls = {lumen, lumen, lumen, lumen};
    // Entry 0 is the immediate poll, so index 1 is the first timed one.
    script.failAt = 1;
    Detection d(script);
    auto sub = d.listen();
    EXPECT_EQ(d.nextPoll(), "-");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("not valid JSON")));
    EXPECT_TRUE(d.service->isPolling());
    // The failed poll neither counts as a sighting nor clears the one from entry 0. Entry 2 is
    // thus the second sighting, and the start is 2 intervals.
    EXPECT_EQ(d.nextPoll(), "[lumen/10/-/2]");
  }
  // The immediate poll fails: no timer until the next start.
  {
    reported.clear();
    Script script;
    script.polls = {lumen, lumen, lumen};
    // Index 0 is the poll made inside subscribe(), so the error is already reported when listen()
    // returns.
    script.failAt = 0;
    Detection d(script);
    auto sub = d.listen();
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_FALSE(d.service->isPolling());
    // Nothing polls here, but the clock still moves on one interval, which shows in the start time
    // expected below.
    EXPECT_EQ(d.nextPoll(), "-");
    auto another = d.listen();  // not a new start
    EXPECT_FALSE(d.service->isPolling());
    // Both subscriptions have to go before the next one counts as a first subscriber and starts
    // polling again.
    sub.reset();
    another.reset();
    auto restart = d.listen();
    EXPECT_TRUE(d.service->isPolling());
    // The restart polled entry 1 at one interval and this poll reads entry 2 at two intervals,
    // hence start 2.
    EXPECT_EQ(d.nextPoll(), "[lumen/10/-/2]");
  }
  setUncaughtErrorHandlerForTesting(nullptr);
}

TEST(GameDetection, DisposeEndsEverySubscription) {
  Detection d(Script{});
  int done = 0;
  // The second callback is the end-of-subscription one; counting its calls shows that it runs once
  // per subscription.
  auto sub = d.service->subscribe([](const DetectedGames&) {}, [&] { ++done; });
  d.service->dispose();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(d.clock.pendingCount(), 0u);
  // Letting go of a subscription that dispose() already ended must not call its end callback
  // again; the count of 2 below includes just the late subscriber.
  sub.reset();
  // A subscriber that comes after dispose() is ended at once and starts no polling.
  auto late = d.service->subscribe([](const DetectedGames&) {}, [&] { ++done; });
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(d.service->isPolling());
}

}  // namespace
}  // namespace marlune::games
