#pragma once

// A seeded account that the server seats in a voice channel: the client's
// voice core in a process of its own (the headless voice party), signed in
// with a session the server issues, joined to the channel and sending what
// its microphone hears. The process ends with this object.

#include "fake_api_state.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace marlune::local {

class VoicePeer {
 public:
  struct Options {
    std::string partyProgram;   // marlune_voice_party
    std::string audioLibrary;   // libmarlune_audio.so
    std::string cryptoLibrary;  // libmarlune_crypto.so
    std::string input;          // the sound source it sends (a tone)
    std::string output;         // where it plays what it hears
    // The sound server it uses; empty: the environment's.
    std::string pulseServer;
  };
  struct Endpoint {
    std::string host;
    int port = 0;
    std::string rootPem;
  };
  // Starts the party and asks it to join `channelId` as `userId`. Throws
  // std::runtime_error when the process cannot start.
  VoicePeer(fake::FakeApiState& state, const Endpoint& endpoint, const Options& options,
            const std::string& userId, const std::string& channelId);
  ~VoicePeer();
  VoicePeer(const VoicePeer&) = delete;
  VoicePeer& operator=(const VoicePeer&) = delete;

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

}  // namespace marlune::local
