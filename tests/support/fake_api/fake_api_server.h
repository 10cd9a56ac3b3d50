#pragma once

#include "fake_api_state.h"

#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marlune::fake {

// A TLS gRPC server on 127.0.0.1 with the fake services. Its certificate and
// the root that signed it are made when the server is created, in a
// temporary directory removed with it, or kept in a folder of their own.
class FakeFileHost;

class FakeApiServer {
 public:
  struct Options {
    int port = 0;  // on 127.0.0.1; 0 picks a free port
    // Where the root and the server's key and certificate are kept: made
    // there once (valid for years) and used again by every later server;
    // empty: made for this server alone in a temporary directory.
    std::string certificateDir;
    // Runs on the state before the server listens (a seed, a kept state).
    std::function<void(FakeApiState&)> prepare;
    // Starts the file host (startFileHost) before `prepare`, so that a seed's
    // files get its addresses; `fileDir` keeps their bytes.
    bool fileHost = false;
    std::string fileDir;
  };

  // Listens on 127.0.0.1:`port`; 0 picks a free port.
  explicit FakeApiServer(int port = 0);
  explicit FakeApiServer(const Options& options);
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  // The PEM root the client must trust, and the file holding it.
  const std::string& rootCertificate() const { return rootPem_; }
  std::string rootCertificatePath() const;

  // Starts the HTTPS file host (same certificate, same root) and points the
  // addresses handed out from now on at it; files put from now on are kept in
  // `directory` ("": in memory). Returns the host's port.
  int startFileHost(const std::string& directory = {});
  // The file host's port; 0 while it does not run.
  int fileHostPort() const;

  FakeApiState& state() { return *state_; }

  // Ends every open stream and stops taking calls, waiting for the running
  // ones (the destructor does it when it was not done).
  void shutdown();

 private:
  struct Certificates;
  std::unique_ptr<Certificates> certs_;
  std::string rootPem_;
  std::shared_ptr<FakeApiState> state_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  bool stopped_ = false;
  std::unique_ptr<FakeFileHost> fileHost_;
};

// The services, one file per group; each adds its services to the list.
using FakeServices = std::vector<std::unique_ptr<grpc::Service>>;
void addFakeAuthServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakeKeyServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakeChatServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakeChannelServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakeServerServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakeVoiceServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);
void addFakePeopleServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out);

}  // namespace marlune::fake
