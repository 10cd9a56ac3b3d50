// marlune_local_server: the fake API server as one process for many accounts,
// loaded from a seed, with a call record and control commands.
//
//   marlune_local_server --port N [--state DIR] --seed FILE --record FILE [--control SOCKET]
//                        [--no-voice]
//                        [--files DIR]
//                        [--voice-party FILE --audio-library FILE --crypto-library FILE
//                         --peer-input SOURCE --peer-output SINK [--peer-pulse SERVER]]
//
// With --state the stores, the TLS root and the server's key last between
// runs in DIR: the seed is applied once, to an empty folder, and later starts
// load the folder instead (and listen on its port again when --port is 0).
//
// Voice joins and calls are served by a voice-server double on loopback,
// started with the server (a fresh token key each run), unless --no-voice.
// Uploads, icons, avatars, emoji and the seed's images are served over HTTPS
// by a file host on loopback under the same TLS root; their bytes are kept in
// --files DIR (default: "served" in the state folder, else a temporary folder
// removed at exit).
//
// The TLS root the clients must trust is written beside the record as
// "<record>.root.pem" (for MARLUNE_API_TLS_ROOTS). Control commands are JSON
// lines on the local socket, or on standard input without --control; each
// gets one answer line.
#include "answering_peer.h"
#include "fake_api_server.h"
#include "local_server.h"
#include "local_state.h"
#include "voice_peer.h"
#ifdef MARLUNE_LOCAL_VOICE
#include "fake_voice_link.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the event loop reads the pipe.
  (void)!::write(signalPipe[1], &byte, 1);
}

void say(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

// Reads control lines from one device and answers each on `answer`.
class ControlReader : public QObject {
 public:
  ControlReader(marlune::fake::FakeApiState& state, std::function<void(const QByteArray&)> answer,
                QObject* parent)
      : QObject(parent), state_(state), answer_(std::move(answer)) {}
  void feed(const QByteArray& bytes) {
    pending_ += bytes;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
      const QByteArray line = pending_.left(end).trimmed();
      pending_.remove(0, end + 1);
      ++lineNumber_;
      if (line.isEmpty()) continue;
      const QByteArray reply = marlune::local::runControl(state_, line, lineNumber_);
      if (reply.contains("\"error\"")) say(QStringLiteral("control: ") + QString::fromUtf8(reply));
      answer_(reply + '\n');
    }
  }

 private:
  marlune::fake::FakeApiState& state_;
  std::function<void(const QByteArray&)> answer_;
  QByteArray pending_;
  int lineNumber_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("marlune_local_server"));
  // SIGTERM and SIGINT end the event loop, from the start on.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
    say(QStringLiteral("no signal pipe"));
    return 1;
  }
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
    char byte = 0;
    (void)!::read(signalPipe[0], &byte, 1);
    say(QStringLiteral("stopping"));
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("A local Marlune API server for trials and tests."));
  parser.addHelpOption();
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                QStringLiteral("N"));
  const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed file (JSON lines)."),
                                QStringLiteral("FILE"));
  const QCommandLineOption record(QStringLiteral("record"),
                                  QStringLiteral("Call record (JSON lines), appended to."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption control(
      QStringLiteral("control"),
      QStringLiteral("Local socket for control commands (default: standard input)."),
      QStringLiteral("SOCKET"));
  const QCommandLineOption noVoice(QStringLiteral("no-voice"),
                                   QStringLiteral("Run no voice server: joins find none."));
  const QCommandLineOption files(
      QStringLiteral("files"),
      QStringLiteral("Folder for the served files (default: a temporary one)."),
      QStringLiteral("DIR"));
  const QCommandLineOption voiceParty(
      QStringLiteral("voice-party"),
      QStringLiteral("The headless voice party that seats the seed's voice peers."),
      QStringLiteral("FILE"));
  const QCommandLineOption audioLibrary(QStringLiteral("audio-library"),
                                        QStringLiteral("The voice peers' libmarlune_audio.so."),
                                        QStringLiteral("FILE"));
  const QCommandLineOption cryptoLibrary(QStringLiteral("crypto-library"),
                                         QStringLiteral("The voice peers' libmarlune_crypto.so."),
                                         QStringLiteral("FILE"));
  const QCommandLineOption peerInput(QStringLiteral("peer-input"),
                                     QStringLiteral("The sound source the voice peers send."),
                                     QStringLiteral("SOURCE"));
  const QCommandLineOption peerOutput(QStringLiteral("peer-output"),
                                      QStringLiteral("Where the voice peers play what they hear."),
                                      QStringLiteral("SINK"));
  const QCommandLineOption peerPulse(QStringLiteral("peer-pulse"),
                                     QStringLiteral("The voice peers' sound server."),
                                     QStringLiteral("SERVER"));
  const QCommandLineOption stateDir(
      QStringLiteral("state"),
      QStringLiteral("State folder kept between runs (the seed fills it once)."),
      QStringLiteral("DIR"));
  QCommandLineOption holdWrite(QStringLiteral("hold-state-write"),
                               QStringLiteral("For tests: stop halfway through the first state "
                                              "write whose text contains TEXT."),
                               QStringLiteral("TEXT"));
  holdWrite.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions({port, seed, record, control, noVoice, voiceParty, audioLibrary, cryptoLibrary,
                     peerInput, peerOutput, peerPulse, stateDir, holdWrite, files});
  parser.process(app);
  if (!parser.isSet(port) || (!parser.isSet(seed) && !parser.isSet(stateDir)) ||
      !parser.isSet(record)) {
    say(QStringLiteral(
        "usage: marlune_local_server --port N [--state DIR] --seed FILE --record FILE "
        "[--control SOCKET] [--no-voice] [--files DIR]"));
    return 2;
  }
  bool portOk = false;
  const int portNumber = parser.value(port).toInt(&portOk);
  if (!portOk || portNumber < 0 || portNumber > 65535) {
    say(QStringLiteral("--port must be a number from 0 to 65535"));
    return 2;
  }

  auto records = std::make_shared<marlune::local::CallRecord>(parser.value(record));
  if (!records->isOpen()) {
    say(QStringLiteral("cannot write the record %1: %2")
            .arg(parser.value(record), records->errorString()));
    return 1;
  }
  std::optional<marlune::local::StateFolder> folder;
  std::optional<marlune::local::KeptState> kept;
  QTemporaryDir scratchFiles;
  marlune::fake::FakeApiServer::Options options;
  options.port = portNumber;
  try {
    if (parser.isSet(stateDir)) {
      folder.emplace(parser.value(stateDir));
      kept = folder->read();
      options.certificateDir = folder->certificateDir().toStdString();
      // A client that keeps running reconnects to the port it knows.
      if (portNumber == 0 && kept && kept->port > 0) options.port = kept->port;
    }
    // The served files' bytes: --files, else the state folder's "served", else
    // a temporary folder.
    QString filesDir = parser.value(files);
    if (filesDir.isEmpty() && folder)
      filesDir = QDir(folder->dir()).filePath(QStringLiteral("served"));
    if (filesDir.isEmpty()) {
      if (!scratchFiles.isValid())
        throw std::runtime_error("no temporary folder for the served files");
      filesDir = scratchFiles.path();
    }
    options.fileHost = true;
    options.fileDir = QFileInfo(filesDir).absoluteFilePath().toStdString();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
    return 1;
  }
  options.prepare = [&](marlune::fake::FakeApiState& state) {
    state.setUnguessableTokens(true);
    // Every call goes to the record file; none is held in memory for hours.
    state.setKeepsCalls(false);
    if (kept) {
      marlune::local::applyState(state, *folder, *kept);
    } else if (parser.isSet(seed)) {
      marlune::local::loadSeed(state, parser.value(seed));
    }
  };
  std::unique_ptr<marlune::fake::FakeApiServer> server;
  try {
    try {
      server = std::make_unique<marlune::fake::FakeApiServer>(options);
    } catch (const marlune::local::LineError&) {
      throw;
    } catch (const std::exception& e) {
      if (options.port == portNumber) throw;
      say(QStringLiteral("cannot listen on the kept port %1 (%2); taking a free one")
              .arg(options.port)
              .arg(QString::fromStdString(e.what())));
      options.port = portNumber;
      server = std::make_unique<marlune::fake::FakeApiServer>(options);
    }
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
    return 1;
  }
  say(QStringLiteral("file host on https://127.0.0.1:%1/files/").arg(server->fileHostPort()));
  std::unique_ptr<marlune::local::StateKeeper> keeper;
  if (folder) {
    marlune::local::StateKeeper::Options keeping;
    keeping.holdWriteContaining = parser.value(holdWrite).toUtf8();
    keeper = std::make_unique<marlune::local::StateKeeper>(server->state(), *folder, keeping);
    keeper->setPort(server->port());
    keeper->start();
    QString why;
    if (!keeper->flush(&why)) {
      say(QStringLiteral("cannot write the state: ") + why);
      return 1;
    }
    say(kept ? QStringLiteral("state loaded from %1 (the seed is not applied again)")
                   .arg(folder->dir())
             : QStringLiteral("state kept in %1").arg(folder->dir()));
  }
#ifdef MARLUNE_LOCAL_VOICE
  std::unique_ptr<marlune::sfu_double::SfuDouble> voice;
  if (!parser.isSet(noVoice)) {
    std::vector<std::uint8_t> key(32);
    for (auto& byte : key)
      byte = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
    marlune::sfu_double::Options options;
    options.tokenKey = key;
    options.listen = {"127.0.0.1:0"};
    voice = std::make_unique<marlune::sfu_double::SfuDouble>(options);
    std::string why;
    if (!voice->start(&why)) {
      say(QStringLiteral("cannot start the voice server: ") + QString::fromStdString(why));
      return 1;
    }
    marlune::fake::attachVoiceServer(server->state(), *voice, std::move(key));
    say(QStringLiteral("voice server on %1").arg(QString::fromStdString(voice->endpoint())));
  }
#else
  if (!parser.isSet(noVoice)) say(QStringLiteral("built without a voice server"));
#endif
  server->state().setCallObserver(
      [records](const marlune::fake::RecordedCall& call) { records->write(call); });

  const QString rootPath = parser.value(record) + QStringLiteral(".root.pem");
  {
    QFile root(rootPath);
    if (!root.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        root.write(QByteArray::fromStdString(server->rootCertificate())) < 0) {
      say(QStringLiteral("cannot write the TLS root %1: %2").arg(rootPath, root.errorString()));
      return 1;
    }
  }

  marlune::fake::FakeApiState& state = server->state();
  // The seed's peers answer their direct messages from now on.
  std::vector<std::unique_ptr<marlune::local::AnsweringPeer>> peers;
  try {
    auto& seeded = state.extension<marlune::local::SeedPeers>();
    std::lock_guard lock(seeded.mutex);
    for (const auto& p : seeded.peers) {
      peers.push_back(std::make_unique<marlune::local::AnsweringPeer>(
          state,
          marlune::local::AnsweringPeer::Endpoint{server->host(), server->port(),
                                                  server->rootCertificate()},
          p.userId));
      say(QStringLiteral("answering peer %1").arg(QString::fromStdString(p.userId)));
    }
  } catch (const std::exception& e) {
    say(QStringLiteral("cannot start a peer: ") + QString::fromStdString(e.what()));
    return 1;
  }
  // The seed's voice peers take their seats, when a voice party is given.
  std::vector<std::unique_ptr<marlune::local::VoicePeer>> voicePeers;
#ifdef MARLUNE_LOCAL_VOICE
  if (voice && parser.isSet(voiceParty)) {
    marlune::local::VoicePeer::Options o;
    o.partyProgram = parser.value(voiceParty).toStdString();
    o.audioLibrary = parser.value(audioLibrary).toStdString();
    o.cryptoLibrary = parser.value(cryptoLibrary).toStdString();
    o.input = parser.value(peerInput).toStdString();
    o.output = parser.value(peerOutput).toStdString();
    o.pulseServer = parser.value(peerPulse).toStdString();
    try {
      auto& seeded = state.extension<marlune::local::SeedPeers>();
      std::lock_guard lock(seeded.mutex);
      for (const auto& p : seeded.peers) {
        if (p.voiceChannel.empty()) continue;
        voicePeers.push_back(std::make_unique<marlune::local::VoicePeer>(
            state,
            marlune::local::VoicePeer::Endpoint{server->host(), server->port(),
                                                server->rootCertificate()},
            o, p.userId, p.voiceChannel));
        say(QStringLiteral("voice peer %1 in %2")
                .arg(QString::fromStdString(p.userId), QString::fromStdString(p.voiceChannel)));
      }
    } catch (const std::exception& e) {
      say(QStringLiteral("cannot seat a voice peer: ") + QString::fromStdString(e.what()));
      return 1;
    }
  }
#endif
  std::unique_ptr<QLocalServer> controlServer;
  std::unique_ptr<QSocketNotifier> stdinNotifier;
  ControlReader* stdinReader = nullptr;
  // A path, never a bare name that Qt would place in the temporary directory.
  const QString controlPath = QFileInfo(parser.value(control)).absoluteFilePath();
  if (parser.isSet(control)) {
    controlServer = std::make_unique<QLocalServer>();
    controlServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(controlPath);
    if (!controlServer->listen(controlPath)) {
      say(QStringLiteral("cannot listen on the control socket %1: %2")
              .arg(controlPath, controlServer->errorString()));
      return 1;
    }
    QObject::connect(controlServer.get(), &QLocalServer::newConnection, &app, [&] {
      while (QLocalSocket* socket = controlServer->nextPendingConnection()) {
        auto* reader = new ControlReader(
            state, [socket](const QByteArray& reply) { socket->write(reply); }, socket);
        QObject::connect(socket, &QLocalSocket::readyRead, reader,
                         [socket, reader] { reader->feed(socket->readAll()); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  } else {
    stdinReader = new ControlReader(
        state,
        [](const QByteArray& reply) {
          std::fwrite(reply.constData(), 1, static_cast<std::size_t>(reply.size()), stdout);
          std::fflush(stdout);
        },
        &app);
    stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &app, [&] {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        stdinNotifier->setEnabled(false);  // end of input: keep serving
        return;
      }
      stdinReader->feed(QByteArray(buffer, static_cast<qsizetype>(n)));
    });
  }

  say(QStringLiteral(
          "marlune_local_server listening on 127.0.0.1:%1 (TLS root %2, record %3, control %4)")
          .arg(server->port())
          .arg(QFileInfo(rootPath).absoluteFilePath(),
               QFileInfo(parser.value(record)).absoluteFilePath(),
               parser.isSet(control) ? controlPath : QStringLiteral("standard input")));
  const int rc = QCoreApplication::exec();
  voicePeers.clear();
  peers.clear();
  controlServer.reset();
#ifdef MARLUNE_LOCAL_VOICE
  if (voice) {
    voice->stop();
    marlune::fake::detachVoiceServer(server->state(), *voice);
  }
#endif
  server->shutdown();
  int exitCode = rc;
  if (keeper) {
    // Every call has answered: the last write holds all they changed.
    keeper->stop();
    QString why;
    if (!keeper->flush(&why)) {
      say(QStringLiteral("cannot write the state: ") + why);
      exitCode = 1;
    }
    keeper.reset();
  }
  server.reset();
  say(QStringLiteral("stopped"));
  return exitCode;
}
