#pragma once

// A seeded account that the server drives as a client of its own: it reads
// the direct messages sent to it, end-to-end encrypted, with its own secret
// key (opened from its login wrap as the client opens it) and answers each
// one encrypted under the channel's key. It talks to the server over the
// wire like any client, so its calls are in the record too.

#include "fake_api_state.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace grpc {
class ClientContext;
}

namespace marlune::local {

// The seed's "peer" lines: the accounts the server drives, and the voice
// channel each sits in (empty: none). Reached through FakeApiState::extension.
struct SeedPeers {
  struct Peer {
    std::string userId;
    std::string voiceChannel;
  };
  mutable std::mutex mutex;
  std::vector<Peer> peers;
};

class AnsweringPeer {
 public:
  struct Endpoint {
    std::string host;
    int port = 0;
    std::string rootPem;  // the TLS root the server's certificate chains to
  };
  // Starts answering at once on a thread of its own. Throws std::runtime_error
  // when the account is unknown or its login wrap does not open with its
  // password.
  AnsweringPeer(fake::FakeApiState& state, Endpoint endpoint, std::string userId);
  ~AnsweringPeer();
  AnsweringPeer(const AnsweringPeer&) = delete;
  AnsweringPeer& operator=(const AnsweringPeer&) = delete;

  const std::string& userId() const { return userId_; }
  // Messages answered so far.
  int answered() const { return answered_.load(); }

  // The answer to a message whose text is `text`.
  static std::string answerTo(const std::string& text);

 private:
  struct Wire;
  void run();
  bool waitOrStop(int ms);

  fake::FakeApiState& state_;
  Endpoint endpoint_;
  std::string userId_;
  std::string secretKey_;
  std::unique_ptr<Wire> wire_;
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  grpc::ClientContext* open_ = nullptr;  // the stream being read, cancelled on stop
  std::thread thread_;
};

}  // namespace marlune::local
