// The voice peer: the headless voice party started for a seeded account.
#include "voice_peer.h"

#include <QFile>
#include <QProcessEnvironment>

#include <stdexcept>

namespace marlune::local {

VoicePeer::VoicePeer(fake::FakeApiState& state, const Endpoint& endpoint, const Options& options,
                     const std::string& userId, const std::string& channelId) {
  if (!dir_.isValid()) throw std::runtime_error("no directory for the voice peer");
  const QString ca = dir_.filePath(QStringLiteral("root.pem"));
  {
    QFile file(ca);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray::fromStdString(endpoint.rootPem)) < 0) {
      throw std::runtime_error("cannot write the voice peer's TLS root");
    }
  }
  const auto [access, refresh] = state.issueTokens(userId);
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  process_.setProgram(q(options.partyProgram));
  process_.setArguments(
      {QStringLiteral("--api"), q(endpoint.host + ":" + std::to_string(endpoint.port)),
       QStringLiteral("--ca"), ca, QStringLiteral("--access"), q(access),
       QStringLiteral("--refresh"), q(refresh), QStringLiteral("--user"), q(userId),
       QStringLiteral("--profile"), dir_.path(), QStringLiteral("--input"), q(options.input),
       QStringLiteral("--output"), q(options.output), QStringLiteral("--audio-library"),
       q(options.audioLibrary), QStringLiteral("--crypto-library"), q(options.cryptoLibrary),
       // A tone is steady: suppression would learn it as noise.
       QStringLiteral("--processing"), QStringLiteral("off")});
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!options.pulseServer.empty())
    env.insert(QStringLiteral("PULSE_SERVER"), q(options.pulseServer));
  process_.setProcessEnvironment(env);
  // Its reports go to the server's log.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start();
  if (!process_.waitForStarted(30000)) {
    throw std::runtime_error("cannot start " + options.partyProgram + ": " +
                             process_.errorString().toStdString());
  }
  // Read once the party is up; the pipe holds it until then.
  process_.write(QByteArray("join ") + QByteArray::fromStdString(channelId) + '\n');
  // Written now: the caller may run no event loop.
  process_.waitForBytesWritten(10000);
}

VoicePeer::~VoicePeer() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.write("quit\n");
  process_.waitForBytesWritten(5000);
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

}  // namespace marlune::local
