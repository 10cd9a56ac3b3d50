#pragma once

// The files the fake server hands out addresses for: uploads, server icons,
// avatars, custom emoji and the seed's images. The file host
// (FakeApiServer::startFileHost) serves them at those addresses; without it
// the addresses point at `baseUrl` ("https://files.test/") and nothing
// serves them. Tests reach it through `state().extension<FakeFileStore>()`.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace marlune::fake {

class FakeFileStore {
 public:
  struct File {
    std::string contentType;
    std::int64_t size = 0;
    std::string path;   // the bytes on disk, when the store has a directory
    std::string bytes;  // the bytes, when it has none
  };

  // Keeps `bytes` as the file `id` ("" picks a fresh id) and returns its address.
  // The name on disk is the store's own, never taken from the id.
  std::string put(std::string id, const std::string& contentType, const std::string& bytes);
  // The address of the file `id` (whether or not it is there).
  std::string urlOf(const std::string& id) const;
  std::optional<File> find(const std::string& id) const;
  // The bytes of a stored file; nothing when it is not there or cannot be read.
  std::optional<std::string> read(const std::string& id) const;

  // Where addresses point ("https://127.0.0.1:<port>/files/" once the host runs).
  void setBaseUrl(std::string url);
  std::string baseUrl() const;
  // Files put from now on go to `directory` (created when missing); "" keeps
  // them in memory.
  void setDirectory(std::string directory);
  std::string directory() const;

 private:
  mutable std::mutex mutex_;
  std::string baseUrl_ = "https://files.test/";
  std::string directory_;
  std::map<std::string, File> files_;
  std::uint64_t lastId_ = 0;
};

}  // namespace marlune::fake
