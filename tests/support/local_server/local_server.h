#pragma once

// The pieces of `marlune_local_server` that tests also use in-process: the
// seed loader, the control commands and the call record.

#include "fake_api_state.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace marlune::local {

// A seed or control line that cannot be used; what() names the line.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The account id of a seed's short account name ("u-demo"): a name-based
// UUID, the same on every run. An account line whose "id" is a UUID keeps it,
// and one with a "uuid" field takes that.
std::string accountIdOf(const std::string& alias);

// The seed's short account names and their ids, for control commands that
// name accounts the seed's way. Reached through FakeApiState::extension.
struct SeedAliases {
  mutable std::mutex mutex;
  std::map<std::string, std::string> ids;
  std::optional<std::string> idOf(const std::string& alias) const;
};

// Loads a seed file (JSON lines, one record per line, blank lines allowed)
// into `state`. Throws LineError("<file> line <n>: <why>") for the first bad
// line; nothing is half-loaded past it. Files a line names (images) are read
// from the seed file's folder and handed to the state's file store, whose
// addresses the seed's attachments, icons and avatars get: start the file
// host first.
void loadSeed(fake::FakeApiState& state, const QString& path);
// The same from text, named `name` in errors; files are read below `fileDir`
// (none: a line that names a file is refused).
void loadSeedText(fake::FakeApiState& state, const QByteArray& text, const QString& name,
                  const QString& fileDir = {});

// Runs one control command (a JSON object on one line) and returns the
// answer line: {"ok":true,...} or {"error":"line <n>: <why>"}.
QByteArray runControl(fake::FakeApiState& state, const QByteArray& line, int lineNumber);

// Writes one JSON line per call: time, method, the caller's account, the
// request as protobuf JSON with secrets replaced, the metadata names.
class CallRecord {
 public:
  explicit CallRecord(const QString& path);
  bool isOpen() const { return file_.isOpen(); }
  QString errorString() const { return file_.errorString(); }
  void write(const fake::RecordedCall& call);

  // The line written for a call (public for tests).
  static QByteArray lineFor(const fake::RecordedCall& call);

 private:
  std::mutex mutex_;
  QFile file_;
};

}  // namespace marlune::local
