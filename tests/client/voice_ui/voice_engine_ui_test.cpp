// The voice settings over the real audio engine and scripts/test-session's
// sound server: the pickers list the server's sources and sinks, the level
// meter follows the chosen microphone (a 440 Hz tone or a silent one), "Test
// Speakers" plays its notes on the chosen null sink only, and "Record & Play"
// plays back what the chosen microphone recorded.
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/settings/settings_providers.h"
#include "features/voice/state/voice_providers.h"
#include "monitor.hpp"
#include "process_api_server.h"
#include "signal.hpp"
#include "spin_until.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marlune::voice {
namespace {

using marlune::testing::spinUntil;

constexpr double kHeard = 0.02;    // RMS of a played tone, well below the tones' own
constexpr double kSilent = 0.005;  // RMS of nothing played

// What a sink plays, read from its monitor on a thread of its own in 50 ms
// windows, so that the event loop keeps running meanwhile.
class SinkListener {
 public:
  struct Window {
    double rms = 0;
    double frequency = 0;  // the strongest, 0 for near silence
  };

  explicit SinkListener(const std::string& sink) : monitor_(sink), thread_([this] { run(); }) {}
  ~SinkListener() {
    stop_ = true;
    thread_.join();
  }
  SinkListener(const SinkListener&) = delete;
  SinkListener& operator=(const SinkListener&) = delete;

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
  }
  // Whether a window from `from` on matches.
  bool any(std::size_t from, const std::function<bool(const Window&)>& match) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < windows_.size(); ++i) {
      if (match(windows_[i])) return true;
    }
    return false;
  }
  // Whether the last `n` windows were near silence.
  bool lastSilent(std::size_t n) const {
    std::lock_guard lock(mutex_);
    if (windows_.size() < n) return false;
    for (std::size_t i = windows_.size() - n; i < windows_.size(); ++i) {
      if (windows_[i].rms >= kSilent) return false;
    }
    return true;
  }
  double loudest(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mutex_);
    double most = 0;
    for (std::size_t i = from; i < std::min(to, windows_.size()); ++i) {
      most = std::max(most, windows_[i].rms);
    }
    return most;
  }

 private:
  void run() {
    while (!stop_) {
      const auto samples = monitor_.read_ms(50);
      Window w;
      w.rms = audio::test::rms_of(samples);
      if (w.rms > 0.005) w.frequency = audio::test::frequency_of(samples);
      std::lock_guard lock(mutex_);
      windows_.push_back(w);
    }
  }

  audio::test::Monitor monitor_;
  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool near(double frequency, double wanted) {
  return std::abs(frequency - wanted) <= 3;
}

class VoiceEngineViewsTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    if (!audio::test::have_sound_server()) {
      GTEST_SKIP() << "needs scripts/test-session's sound server";
    }
    fake::FakeApiServer& server = marlune::testing::processApiServer();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    exposeSettingsProvidersToQml();  // the device lists
    exposeVoiceProvidersToQml();     // the session the panel changes
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    container->read(lastVoiceSessionProvider).clear();
    // The saved settings are restored first; a restore landing mid-test
    // would choose other devices.
    auto ready = voice().preferencesReady();
    ASSERT_TRUE(spinUntil([&] { return ready.isReady(); }));
    ASSERT_NE(voice().audio(), nullptr);
    ASSERT_TRUE(voice().audio()->isLoaded()) << "the engine beside the test was not loaded";

    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 520; height: 1400; visible: true; "
        "color: Theme.colors.surface\n"
        "VoiceSettingsPanel { anchors.left: parent.left; anchors.right: parent.right } }",
        QUrl(QStringLiteral("qrc:/voice_engine_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The device lists come from the engine.
    ASSERT_TRUE(spinUntil([&] {
      return choices("microphonePicker").size() > 1 && choices("speakerPicker").size() > 1;
    }));
  }
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
  }

  VoiceNotifier& voice() { return container->read(voiceStateProvider); }

  QQuickItem* box(const char* picker) const {
    return item(QString::fromLatin1(picker) + QStringLiteral("Box"));
  }
  // A picker's entries as "text=value".
  QStringList choices(const char* picker) const {
    QStringList out;
    QQuickItem* combo = box(picker);
    if (combo == nullptr) return out;
    const int count = combo->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QString text;
      QVariant value;
      QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
      QMetaObject::invokeMethod(combo, "valueAt", Q_RETURN_ARG(QVariant, value), Q_ARG(int, i));
      out << text + QLatin1Char('=') + value.toString();
    }
    return out;
  }
  // Chooses a device in a picker as a pick from its drop-down does.
  void choose(const char* picker, const QString& id) {
    QQuickItem* combo = box(picker);
    ASSERT_NE(combo, nullptr) << picker;
    int index = -1;
    QMetaObject::invokeMethod(combo, "indexOfValue", Q_RETURN_ARG(int, index), Q_ARG(QVariant, id));
    ASSERT_GE(index, 0) << picker << " has no " << id.toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index)));
    QCoreApplication::processEvents();
  }
  void chooseMicrophone(const QString& id) {
    choose("microphonePicker", id);
    ASSERT_EQ(voice().state().selectedInputDevice.value_or(QString()), id);
  }
  void chooseSpeakers(const QString& id) {
    choose("speakerPicker", id);
    ASSERT_EQ(voice().state().selectedOutputDevice.value_or(QString()), id);
  }
  int litSegments() const {
    return item(QStringLiteral("micLevelMeter"))->property("litCount").toInt();
  }
  QString recordText() const {
    return item(QStringLiteral("recordPlayButton"))->property("text").toString();
  }

  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(VoiceEngineViewsTest, PickersListTheServersDevicesWithoutMonitors) {
  const QStringList mics = choices("microphonePicker");
  EXPECT_EQ(mics.value(0), QStringLiteral("Default="));
  EXPECT_TRUE(mics.contains(QStringLiteral("Tone_microphone (Default)=tone_a")))
      << mics.join(' ').toStdString();
  EXPECT_TRUE(mics.contains(QStringLiteral("Quiet_microphone=quiet")));
  EXPECT_FALSE(mics.join(' ').contains(QStringLiteral("monitor"), Qt::CaseInsensitive));
  const QStringList speakers = choices("speakerPicker");
  EXPECT_EQ(speakers.value(0), QStringLiteral("Default="));
  EXPECT_TRUE(speakers.contains(QStringLiteral("Party_A_speakers (Default)=party_a")))
      << speakers.join(' ').toStdString();
  EXPECT_TRUE(speakers.contains(QStringLiteral("Party_B_speakers=party_b")));
}

TEST_F(VoiceEngineViewsTest, TheMeterFollowsTheChosenMicrophone) {
  chooseMicrophone(QStringLiteral("quiet"));
  ASSERT_TRUE(spinUntil([&] { return litSegments() == 0; }));
  EXPECT_EQ(item(QStringLiteral("micLevelText"))->property("text").toString(),
            QStringLiteral("Level: 0%"));

  // The tone lights the meter and counts as speech over the default threshold.
  chooseMicrophone(QStringLiteral("tone_a"));
  ASSERT_TRUE(spinUntil([&] { return litSegments() >= 2; })) << litSegments();
  EXPECT_NE(item(QStringLiteral("micLevelText"))->property("text").toString(),
            QStringLiteral("Level: 0%"));
  EXPECT_TRUE(spinUntil([&] {
    return item(QStringLiteral("speakingWord"))->property("text").toString() ==
           QStringLiteral("Speaking");
  }));

  // Back on the silent one, the meter falls again.
  chooseMicrophone(QStringLiteral("quiet"));
  ASSERT_TRUE(spinUntil([&] { return litSegments() == 0; })) << litSegments();
  EXPECT_TRUE(spinUntil([&] {
    return item(QStringLiteral("speakingWord"))->property("text").toString() ==
           QStringLiteral("Silent");
  }));
}

TEST_F(VoiceEngineViewsTest, TestSpeakersPlaysItsNotesOnTheChosenSinkOnly) {
  chooseSpeakers(QStringLiteral("party_b"));
  SinkListener chosen("party_b");
  SinkListener other("party_a");
  ASSERT_TRUE(spinUntil([&] { return chosen.lastSilent(10) && other.lastSilent(10); }));
  const std::size_t from = chosen.count();
  const std::size_t otherFrom = other.count();

  click(item(QStringLiteral("testSpeakersButton")));
  // Two notes, 523 and 784 Hz.
  ASSERT_TRUE(spinUntil([&] {
    return chosen.any(from, [](const SinkListener::Window& w) {
      return w.rms > kHeard && (near(w.frequency, 523) || near(w.frequency, 784));
    });
  })) << "loudest "
      << chosen.loudest(from, chosen.count());
  EXPECT_LT(other.loudest(otherFrom, other.count()), kSilent);
}

// Records three seconds from the chosen microphone and waits through the
// playback; `heard` is asked of the windows the sink played from the moment
// the playback began.
struct RecordCase {
  const char* microphone;
  bool toneHeard;
};

TEST_F(VoiceEngineViewsTest, RecordAndPlayPlaysBackWhatTheMicrophoneRecorded) {
  chooseSpeakers(QStringLiteral("party_a"));
  for (const RecordCase c : {RecordCase{"tone_a", true}, RecordCase{"quiet", false}}) {
    SCOPED_TRACE(c.microphone);
    chooseMicrophone(QString::fromLatin1(c.microphone));
    SinkListener speakers("party_a");
    // Half a second of silence first: the last playback is over.
    ASSERT_TRUE(spinUntil([&] { return speakers.lastSilent(10); }));
    const std::size_t clicked = speakers.count();

    ASSERT_EQ(recordText(), QStringLiteral("Record & Play"));
    click(item(QStringLiteral("recordPlayButton")));
    EXPECT_EQ(recordText(), QStringLiteral("Recording… 3s"));
    ASSERT_TRUE(spinUntil([&] { return recordText() == QStringLiteral("Playing back…"); }, 30000));
    const std::size_t playing = speakers.count();
    if (c.toneHeard) {
      ASSERT_TRUE(spinUntil([&] {
        return speakers.any(playing, [](const SinkListener::Window& w) {
          return w.rms > kHeard && near(w.frequency, 440);
        });
      })) << "loudest "
          << speakers.loudest(playing, speakers.count());
    }
    ASSERT_TRUE(spinUntil([&] { return recordText() == QStringLiteral("Record & Play"); }, 30000));
    if (!c.toneHeard) {
      EXPECT_LT(speakers.loudest(clicked, speakers.count()), kSilent);
    }
  }
}

}  // namespace
}  // namespace marlune::voice
