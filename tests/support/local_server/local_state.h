#pragma once

// The state folder of `marlune_local_server --state DIR`: what the stores
// hold, kept between runs and written so that a write cut off at any point
// leaves the previous state readable.
//
//   DIR/state.jsonl   the snapshot: a header line, then one line per store
//   DIR/files/        the bytes of each upload, one file per upload id
//   DIR/tls/          the TLS root, its key and the server's key and certificate
//
// Each store has one save/load pair in local_state.cpp (the `kStores`
// table); docs/local-server.md describes the format.

#include "fake_api_state.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marlune::local {

// A state file read and checked, not yet handed to the stores.
struct KeptState {
  QString file;
  int port = 0;  // where the server that wrote it listened
  struct Store {
    QString name;
    int line = 0;
    QJsonObject data;
  };
  std::vector<Store> stores;
};

class StateFolder {
 public:
  // Makes the folder (private to the user) when it is not there.
  explicit StateFolder(QString dir);

  QString dir() const { return dir_; }
  QString stateFile() const;
  QString filesDir() const;
  QString certificateDir() const;
  // The file of an upload's bytes (the id made safe as a file name).
  QString uploadFile(const std::string& uploadId) const;

  // The kept state; nothing when none was written yet. Throws LineError
  // ("<file> line <n>: <why>") for a file that cannot be used.
  std::optional<KeptState> read() const;

 private:
  QString dir_;
};

// Hands a kept state to the stores (before the server listens). Throws
// LineError for a store that cannot be used, with its line.
void applyState(fake::FakeApiState& state, const StateFolder& folder, const KeptState& kept);

// What a snapshot writes: the state file's text and the upload files that
// are not on disk yet.
struct Snapshot {
  QByteArray text;
  std::vector<std::pair<QString, QByteArray>> newFiles;  // path, bytes
};
Snapshot takeSnapshot(fake::FakeApiState& state, const StateFolder& folder, int port);

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder. False with `why` on failure; `path` is then
// as it was.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* why);

// Writes the state after changes, off the calls' path: a change wakes the
// writer, which waits a moment for more (coalescing them), takes a snapshot
// and writes it when it differs from the last one. flush() writes at once
// and is called at exit, after the server stopped taking calls.
class StateKeeper {
 public:
  struct Options {
    int coalesceMs = 100;
    // For tests: the first snapshot whose text contains this is written
    // only half (to the temporary file), "state write held" goes to
    // standard error and the writer then waits forever (a kill mid-write).
    QByteArray holdWriteContaining;
  };
  StateKeeper(fake::FakeApiState& state, StateFolder folder, Options options);
  ~StateKeeper();
  StateKeeper(const StateKeeper&) = delete;
  StateKeeper& operator=(const StateKeeper&) = delete;

  void setPort(int port);
  // Starts the writer thread and watches the state's changes.
  void start();
  // Writes now if anything changed since the last write; false with `why`
  // when the write failed.
  bool flush(QString* why);
  // Stops the writer thread (without a last write; call flush() for that).
  void stop();

 private:
  void run();
  bool writeNow(QString* why);

  fake::FakeApiState& state_;
  StateFolder folder_;
  Options options_;
  std::mutex writing_;  // one write at a time; guards last_
  QByteArray last_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  bool changed_ = false;
  bool stopping_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace marlune::local
