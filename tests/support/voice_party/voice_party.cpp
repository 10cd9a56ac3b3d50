// A headless voice party for tests: the client's voice core (the session, the
// roster, the media keys and the join road) in a process of its own, with its
// own profile and sound devices, signed in to the fake API server with the
// tokens it is given. It takes one command per stdin line and reports what
// changes as lines on stdout:
//
//   voice_party --api HOST:PORT --ca FILE --access T --refresh T --user UUID
//               --profile DIR --input DEV --output DEV [--video-library FILE]
//               [--processing off]  (no noise suppression, gain control or echo
//               cancellation: a synthetic tone stays as it is)
//   commands: "join <channel> [stage]", "leave", "code <hex key>,<hex key>...",
//             "decoded <user>", "call <dm channel> <peer id>", "answer", "hangup",
//             "history", "share window <handle>" (a window of $DISPLAY; needs the
//             video library), "unshare",
//             "quit"
//   reports:  "joined <true|false>", "connected", "disconnected", "role <r>",
//             "epoch <n> <key fingerprint>", "error <text>", "code <digits>",
//             "left", "decoded <user> <frames decoded and decrypted from them>",
//             "calling <true|false> <snack text>", "call <ringing|accepted|none>",
//             "answered <true|false>", "hungup", "history <n> <first outcome>",
//             "sharing <true|false>"
#include "core/async/task.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_debug.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/crypto/voice_proof.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"
#include "features/calls/state/call_history.h"
#include "features/calls/state/call_join.h"
#include "features/calls/state/call_notifier.h"
#include "features/voice/state/voice_join.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

using namespace marlune;

namespace {

// Runs one voice client as a Qt event loop in which stdin lines become actions and state changes
// become stdout lines. main builds the services in dependency order, wires them with raw pointers
// and callbacks held by one Party, and then prints "ready". Each complete input line goes to
// command(), which answers at once or spawns a run… coroutine that reports when its work ends.
// Listeners on the voice, signaling and call state report changes on their own, so their lines can
// fall between a command and its answer. say() flushes every line, since a driver waiting on a
// pipe would otherwise see nothing until the buffer filled.
void say(const QString& line) {
  std::cout << line.toStdString() << std::endl;
}

// Reads the arguments as name and value pairs, starting after the program name. A name left
// without a value at the end is dropped: for "prog --api h:1 --user" the loop takes --api at index
// 1 and stops at index 3. When a name is repeated, the last value wins.
std::map<QString, QString> parseArgs(const QStringList& args) {
  std::map<QString, QString> out;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    out[args[i]] = args[i + 1];
  }
  return out;
}

// Owns the services for the whole run. They point at each other with raw pointers, and callbacks
// capture the Party's own address, so it must stay where it is and outlive every coroutine started
// on it.
struct Party {
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<voice::AudioFFI> audio;
  std::unique_ptr<voice::VideoFFI> video;
  std::unique_ptr<CryptoFFI> crypto;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<voice::VoiceSignalingNotifier> signaling;
  std::unique_ptr<voice::VoiceNotifier> voice;
  std::unique_ptr<voice::LastVoiceSessionNotifier> last;
  std::unique_ptr<calls::CallNotifier> calls;
  QString user;
  state::Subscription changes;
  state::Subscription callChanges;
  state::Subscription voiceWatch;
  state::Subscription speakerChanges;

  // Builds a fresh bundle of borrowed pointers for each join or call. The members used here must
  // already be set, which holds because commands are read only after main has filled them in.
  voice::VoiceJoinServices services() {
    voice::VoiceJoinServices s;
    s.client = client.get();
    s.voice = voice.get();
    s.signaling = signaling.get();
    s.last = last.get();
    s.localUserId = [this] { return std::optional<QString>(user); };
    return s;
  }
};

// The strings are taken by value because the coroutine outlives the command that started it. An
// exception gives two lines, "error <text>" and then "joined false", so a test waiting for
// "joined" still gets its answer.
QCoro::Task<> runJoin(Party* party, QString channel, bool stage) {
  bool joined = false;
  try {
    joined = co_await voice::joinServerVoiceChannel(party->services(), channel, channel, stage);
  } catch (const std::exception& e) {
    say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
  }
  say(QStringLiteral("joined ") + (joined ? QStringLiteral("true") : QStringLiteral("false")));
}

// A thrown error is folded into the outcome, so there is one "calling" line either way, with the
// exception's text in place of the outcome's.
QCoro::Task<> runCall(Party* party, QString channel, QString peer) {
  calls::DmCallOutcome outcome;
  const QStringList members = {party->user, peer};
  try {
    auto start =
        calls::startDmVoiceCall(party->services(), party->calls.get(), channel, peer, members);
    outcome = co_await start;
  } catch (const std::exception& e) {
    outcome.started = false;
    outcome.text = QString::fromUtf8(e.what());
  }
  say(QStringLiteral("calling ") +
      (outcome.started ? QStringLiteral("true ") : QStringLiteral("false ")) + outcome.text);
}

// Accepts the ringing call and joins its voice as the home shells do.
QCoro::Task<> runAnswer(Party* party) {
  // The answer is awaited first, because the voice credentials are read from the call state
  // afterwards.
  const bool answered = co_await party->calls->answerCall(true);
  // A copy of the state, so the endpoint, token and fingerprint passed on below stay the same even
  // if the call changes while the voice connection is being made.
  const calls::CallState s = party->calls->state();
  if (answered && s.activeCall && s.hasVoiceCredentials()) {
    co_await calls::connectToVoiceCall(party->services(), *s.activeCall, *s.voiceEndpoint,
                                       *s.voiceToken, *s.voiceCertFingerprint);
  }
  // Tells whether the call was accepted, not whether voice connected; the voice listener reports
  // that as "connected".
  say(QStringLiteral("answered ") + (answered ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<> runHangUp(Party* party) {
  co_await party->calls->endCall(true);
  say(QStringLiteral("hungup"));
}

QCoro::Task<> runHistory(Party* party) {
  try {
    const auto page = co_await party->client->listCallHistory(QString());
    // An empty page has no first entry to read, so it is reported as "history 0 none".
    const QString first =
        page.entries.isEmpty()
            ? QStringLiteral("none")
            : calls::callOutcomeText(page.entries[0].finalState, page.entries[0].durationSecs);
    say(QStringLiteral("history %1 %2").arg(page.entries.size()).arg(first));
  } catch (const std::exception& e) {
    say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
  }
}

// Prints "left" only once leaveChannel has finished, so a test can take that line as the end of
// the leave.
QCoro::Task<> runLeave(Party* party) {
  co_await party->voice->leaveChannel(true);
  say(QStringLiteral("left"));
}

// Runs on the event loop thread, so slow work is spawned instead of awaited and further input is
// still read meanwhile. Answers may therefore come in another order than their commands. A known
// word with too few arguments falls through to the last branch: "join" alone gives "error unknown
// command join".
void command(Party& party, const QString& line) {
  const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) {
    return;
  }
  if (words[0] == QLatin1String("join") && words.size() >= 2) {
    spawn(runJoin(&party, words[1], words.size() > 2 && words[2] == QLatin1String("stage")));
  } else if (words[0] == QLatin1String("leave")) {
    spawn(runLeave(&party));
  } else if (words[0] == QLatin1String("code") && words.size() == 2) {
    // Each comma-separated part becomes one key: "0a0b,ff" gives a two-byte key and a one-byte
    // key.
    std::vector<Bytes> keys;
    for (const QString& hex : words[1].split(QLatin1Char(','))) {
      const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
      keys.emplace_back(raw.begin(), raw.end());
    }
    const auto& s = party.voice->state();
    // Without a proof secret there is nothing to compute from, and the answer is "code none".
    const auto code = s.mlsProofSecret
                          ? computeVoiceProofCode(*s.mlsProofSecret, s.mlsEpoch.value_or(0), keys)
                          : std::nullopt;
    // Line breaks inside the code become spaces, because the driver reads one report per line.
    say(QStringLiteral("code ") + (code
                                       ? QString(*code).replace(QLatin1Char('\n'), QLatin1Char(' '))
                                       : QStringLiteral("none")));
  } else if (words[0] == QLatin1String("decoded") && words.size() == 2) {
    // Stays 0 when there are no stats, they can't be parsed, the user has no inbound entry, or
    // nothing from that user was decrypted yet. A test can ask again until the number rises.
    std::int64_t frames = 0;
    if (auto stats = party.audio->getDebugStats()) {
      try {
        for (const auto& in : voice::VoiceDebugStats::fromJson(*stats).inbound) {
          if (in.userId == words[1] && in.decryptSuccesses > 0) {
            frames = in.decodeNormal;
          }
        }
      } catch (const std::exception&) {
      }
    }
    say(QStringLiteral("decoded %1 %2").arg(words[1]).arg(frames));
  } else if (words[0] == QLatin1String("call") && words.size() == 3) {
    spawn(runCall(&party, words[1], words[2]));
  } else if (words[0] == QLatin1String("answer")) {
    spawn(runAnswer(&party));
  } else if (words[0] == QLatin1String("hangup")) {
    spawn(runHangUp(&party));
  } else if (words[0] == QLatin1String("history")) {
    spawn(runHistory(&party));
  } else if (words[0] == QLatin1String("share") && words.size() == 3 &&
             words[1] == QLatin1String("window")) {
    // A failure comes as "error <text>" from the session's state.
    party.voice->startScreenShareByTarget(voice::ScreenTargetKind::window, words[2].toLongLong());
  } else if (words[0] == QLatin1String("unshare")) {
    // Has no answer of its own; the voice listener prints "sharing false" when the state changes.
    party.voice->stopScreenShare();
  } else if (words[0] == QLatin1String("quit")) {
    QCoreApplication::quit();
  } else {
    say(QStringLiteral("error unknown command ") + words[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Not const, because operator[] inserts an empty string for an option that wasn't given. Missing
  // options thus read as empty below.
  auto args = parseArgs(app.arguments());
  Party party;
  party.user = args[QStringLiteral("--user")];

  api::GrpcClientConfig config;
  const QString api = args[QStringLiteral("--api")];
  // "host:9000" splits into "host" and 9000; without a colon the port is 0.
  config.host = api.section(QLatin1Char(':'), 0, 0);
  config.port = api.section(QLatin1Char(':'), 1, 1).toInt();
  QFile ca(args[QStringLiteral("--ca")]);
  if (ca.open(QIODevice::ReadOnly)) {
    config.rootCertificates = ca.readAll();
  }
  party.client = std::make_unique<api::GrpcClient>(config);
  party.client->accessToken = args[QStringLiteral("--access")];
  party.client->refreshToken = args[QStringLiteral("--refresh")];

  party.audio = std::make_unique<voice::AudioFFI>(
      std::vector<std::string>{args[QStringLiteral("--audio-library")].toStdString()});
  party.crypto = std::make_unique<CryptoFFI>(
      std::vector<std::string>{args[QStringLiteral("--crypto-library")].toStdString()});
  // The settings file lives in the party's own profile directory, so parties with different
  // profiles don't share settings.
  party.settings = std::make_unique<SettingsStore>(args[QStringLiteral("--profile")] +
                                                   QStringLiteral("/settings.ini"));
  party.last = std::make_unique<voice::LastVoiceSessionNotifier>(*party.settings);

  voice::VoiceSignalingNotifier::Services roster;
  roster.client = party.client.get();
  voice::AudioFFI* audio = party.audio.get();
  roster.audio = [audio] { return audio; };
  roster.localUserId = [&party] { return std::optional<QString>(party.user); };
  party.signaling = std::make_unique<voice::VoiceSignalingNotifier>(std::move(roster));

  voice::VoiceNotifier::Services s;
  s.client = party.client.get();
  s.audio = party.audio.get();
  s.signaling = party.signaling.get();
  s.crypto = party.crypto.get();
  const QString videoLibrary = args[QStringLiteral("--video-library")];
  // Without a video library, s.video keeps its default and no VideoFFI is created.
  if (!videoLibrary.isEmpty()) {
    party.video =
        std::make_unique<voice::VideoFFI>(std::vector<std::string>{videoLibrary.toStdString()});
    voice::VideoFFI* video = party.video.get();
    s.video = [video] { return video; };
  }
  s.console = [](const QString&, const QString&, int) {};
  party.voice = std::make_unique<voice::VoiceNotifier>(std::move(s));
  // Only the exact word "off" switches processing off; with anything else these three settings
  // aren't touched.
  if (args[QStringLiteral("--processing")] == QLatin1String("off")) {
    party.voice->setNoiseEngine(0);
    party.voice->setAgc(false);
    party.voice->setAec(false);
  }
  party.voice->setInputDevice(args[QStringLiteral("--input")]);
  party.voice->setOutputDevice(args[QStringLiteral("--output")]);

  party.changes = party.voice->listen([](const voice::VoiceState& prev,
                                         const voice::VoiceState& next) {
    if (prev.isConnected != next.isConnected) {
      say(next.isConnected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    }
    if (prev.isScreenSharing != next.isScreenSharing) {
      say(next.isScreenSharing ? QStringLiteral("sharing true") : QStringLiteral("sharing false"));
    }
    // A role that is cleared prints nothing; only a new value does.
    if (next.mlsRole && prev.mlsRole != next.mlsRole) {
      say(QStringLiteral("role ") + *next.mlsRole);
    }
    // Once per installed key (the epoch event comes just before its key).
    if (next.mlsEpoch && next.voiceFfiKeyFp && prev.voiceFfiKeyFp != next.voiceFfiKeyFp) {
      say(QStringLiteral("epoch %1 %2").arg(*next.mlsEpoch).arg(*next.voiceFfiKeyFp));
    }
    // Not compared with the previous state, so the same error can be printed again on later
    // changes while it stays set.
    if (next.error) {
      say(QStringLiteral("error ") + *next.error);
    }
  });

  // The loudest speaking participant, as the voice server reports it.
  party.speakerChanges = party.signaling->listen(
      [](const voice::VoiceSignalingState& prev, const voice::VoiceSignalingState& next) {
        if (prev.activeSpeakerId != next.activeSpeakerId) {
          say(QStringLiteral("speaker ") + next.activeSpeakerId.value_or(QStringLiteral("none")));
        }
      });

  calls::CallNotifier::Services c;
  c.client = party.client.get();
  c.userId = party.user;
  // The call callbacks below capture this raw pointer, so party.calls has to be destroyed before
  // party.voice.
  voice::VoiceNotifier* session = party.voice.get();
  c.voice.leave = [session](bool userInitiated) { return session->leaveChannel(userInitiated); };
  c.voice.channelId = [session]() -> std::optional<QString> {
    const auto& v = session->state();
    // A channel counts only while connected or connecting; an id left in the state after that is
    // not passed on.
    return v.isConnected || v.isConnecting ? v.currentChannelId : std::nullopt;
  };
  c.voice.videoEnabled = [session] { return session->state().isVideoEnabled; };
  c.voice.updateChannelName = [session](const QString& name) { session->updateChannelName(name); };
  party.calls = std::make_unique<calls::CallNotifier>(std::move(c));
  party.callChanges =
      party.calls->listen([](const calls::CallState& prev, const calls::CallState& next) {
        // Reduces the call state to one word, so changes that keep the word, such as ringing to
        // ringing, print nothing.
        const auto word = [](const calls::CallState& s) {
          return s.isRinging()    ? QStringLiteral("ringing")
                 : s.isAccepted() ? QStringLiteral("accepted")
                                  : QStringLiteral("none");
        };
        if (word(prev) != word(next)) {
          say(QStringLiteral("call ") + word(next));
        }
      });
  calls::CallNotifier* callsOf = party.calls.get();
  // A second listener on the voice state, which tells the call notifier when voice connects or
  // drops. It captures the call notifier's raw pointer and must end before that object does.
  party.voiceWatch =
      party.voice->listen([callsOf](const voice::VoiceState& prev, const voice::VoiceState& next) {
        if (prev.isConnected != next.isConnected) {
          callsOf->voiceConnectionChanged(prev.isConnected, next.isConnected);
        }
      });
  // Started after the listeners are in place, so they also report the first call changes.
  party.calls->start();

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  // Keeps an unfinished line between reads, since a read can end anywhere. "leave\nqu" runs
  // "leave" and keeps "qu"; a following "it\n" completes "quit".
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error quits as well, so the process doesn't outlive a driver that
    // closed the pipe.
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      const QString line = QString::fromStdString(pending.substr(0, end)).trimmed();
      pending.erase(0, end + 1);
      command(party, line);
    }
  });
  // Printed once everything is wired up; commands written earlier wait in the pipe until the loop
  // starts.
  say(QStringLiteral("ready"));
  const int code = app.exec();
  // app.exec() has returned, so nothing delivers events any more, yet leaving is asynchronous. The
  // loop below processes events by hand until the leave is done. It also keeps the lambda and
  // `done` alive, which the coroutine uses by reference.
  if (party.voice->state().isConnected) {
    bool done = false;
    auto leave = [&]() -> QCoro::Task<> {
      co_await party.voice->leaveChannel(true);
      done = true;
    };
    spawn(leave());
    while (!done) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
  }
  // The order matters: voiceWatch goes before the call notifier it points to, the call notifier
  // before the voice session its callbacks use, and the session before the signaling it was given.
  party.voiceWatch.reset();
  party.callChanges.reset();
  party.calls.reset();
  party.changes.reset();
  party.voice.reset();
  party.signaling.reset();
  return code;
}
