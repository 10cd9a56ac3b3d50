// A headless voice party for tests: the client's voice core (the session, the
// roster, the media keys and the join road) in a process of its own, with its
// own profile and sound devices, signed in to the fake API server with the
// tokens it is given. It takes one command per stdin line and reports what
// changes as lines on stdout:
//
//   voice_party --api HOST:PORT --ca FILE --access T --refresh T --user UUID
//               --profile DIR --input DEV --output DEV
//   commands: "join <channel> [stage]", "leave", "code <hex key>,<hex key>...",
//             "decoded <user>", "quit"
//   reports:  "joined <true|false>", "connected", "disconnected", "role <r>",
//             "epoch <n> <key fingerprint>", "error <text>", "code <digits>",
//             "left", "decoded <user> <frames decoded and decrypted from them>"
#include "core/async/task.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_debug.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/crypto/voice_proof.h"
#include "core/services/voice/audio_ffi.h"
#include "core/storage/settings_store.h"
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

void say(const QString& line) {
  std::cout << line.toStdString() << std::endl;
}

std::map<QString, QString> parseArgs(const QStringList& args) {
  std::map<QString, QString> out;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    out[args[i]] = args[i + 1];
  }
  return out;
}

struct Party {
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<voice::AudioFFI> audio;
  std::unique_ptr<CryptoFFI> crypto;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<voice::VoiceSignalingNotifier> signaling;
  std::unique_ptr<voice::VoiceNotifier> voice;
  std::unique_ptr<voice::LastVoiceSessionNotifier> last;
  QString user;
  state::Subscription changes;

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

QCoro::Task<> runJoin(Party* party, QString channel, bool stage) {
  bool joined = false;
  try {
    joined = co_await voice::joinServerVoiceChannel(party->services(), channel, channel, stage);
  } catch (const std::exception& e) {
    say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
  }
  say(QStringLiteral("joined ") + (joined ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<> runLeave(Party* party) {
  co_await party->voice->leaveChannel(true);
  say(QStringLiteral("left"));
}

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
    std::vector<Bytes> keys;
    for (const QString& hex : words[1].split(QLatin1Char(','))) {
      const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
      keys.emplace_back(raw.begin(), raw.end());
    }
    const auto& s = party.voice->state();
    const auto code = s.mlsProofSecret
                          ? computeVoiceProofCode(*s.mlsProofSecret, s.mlsEpoch.value_or(0), keys)
                          : std::nullopt;
    say(QStringLiteral("code ") + (code
                                       ? QString(*code).replace(QLatin1Char('\n'), QLatin1Char(' '))
                                       : QStringLiteral("none")));
  } else if (words[0] == QLatin1String("decoded") && words.size() == 2) {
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
  } else if (words[0] == QLatin1String("quit")) {
    QCoreApplication::quit();
  } else {
    say(QStringLiteral("error unknown command ") + words[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto args = parseArgs(app.arguments());
  Party party;
  party.user = args[QStringLiteral("--user")];

  api::GrpcClientConfig config;
  const QString api = args[QStringLiteral("--api")];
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
  s.console = [](const QString&, const QString&, int) {};
  party.voice = std::make_unique<voice::VoiceNotifier>(std::move(s));
  party.voice->setInputDevice(args[QStringLiteral("--input")]);
  party.voice->setOutputDevice(args[QStringLiteral("--output")]);

  party.changes =
      party.voice->listen([](const voice::VoiceState& prev, const voice::VoiceState& next) {
        if (prev.isConnected != next.isConnected) {
          say(next.isConnected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
        }
        if (next.mlsRole && prev.mlsRole != next.mlsRole) {
          say(QStringLiteral("role ") + *next.mlsRole);
        }
        // Once per installed key (the epoch event comes just before its key).
        if (next.mlsEpoch && next.voiceFfiKeyFp && prev.voiceFfiKeyFp != next.voiceFfiKeyFp) {
          say(QStringLiteral("epoch %1 %2").arg(*next.mlsEpoch).arg(*next.voiceFfiKeyFp));
        }
        if (next.error) {
          say(QStringLiteral("error ") + *next.error);
        }
      });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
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
  say(QStringLiteral("ready"));
  const int code = app.exec();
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
  party.changes.reset();
  party.voice.reset();
  party.signaling.reset();
  return code;
}
