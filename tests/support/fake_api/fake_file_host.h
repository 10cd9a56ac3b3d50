#pragma once

// An HTTPS host on 127.0.0.1 for the files of a FakeFileStore: GET (or HEAD)
// /files/<id> answers the file with its content type and size; anything else
// is 404 (405 for other methods, 400 for a request that is not HTTP). The id
// is only ever looked up in the store, never used as a path. It runs on a
// thread of its own, so it serves whatever the caller's thread is doing.

#include <QByteArray>

#include <memory>
#include <string>

namespace marlune::fake {

class FakeFileStore;

class FakeFileHost {
 public:
  // Listens on a free port with the PEM certificate (chain) and EC private key.
  // Throws std::runtime_error when it cannot.
  FakeFileHost(FakeFileStore& store, const QByteArray& certificatePem, const QByteArray& keyPem);
  ~FakeFileHost();
  FakeFileHost(const FakeFileHost&) = delete;
  FakeFileHost& operator=(const FakeFileHost&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>/files/"
  std::string baseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::fake
