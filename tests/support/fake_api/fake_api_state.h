#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace marlune::fake {

// One call the server received: "/marlune.Service/Method" and its metadata.
struct RecordedCall {
  std::string method;
  std::multimap<std::string, std::string> metadata;
  std::string requestBytes;  // the serialised request

  // The first value of `key`, if any.
  std::optional<std::string> header(const std::string& key) const;
};

// What the next call of a method does instead of (or before) its normal reply.
struct Scripted {
  grpc::StatusCode code = grpc::StatusCode::OK;  // OK: go on with the normal reply
  std::string message;
  std::chrono::milliseconds delay{0};  // waited first (ends early when the call is cancelled)
};

// A server stream the test drives: items are queued until the open call
// takes them; finish() ends the call with a status.
class ScriptedStream {
 public:
  void push(std::string serialisedItem);
  void finish(grpc::Status status = grpc::Status::OK);

  // Server side: writes every queued item through `write` until finish() or
  // the call's cancellation, and returns the call's status.
  grpc::Status serve(grpc::ServerContext* context,
                     const std::function<bool(const std::string&)>& write);

  bool wasCancelled() const;
  int openCount() const;  // calls currently being served
  bool waitUntilOpen(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::string> items_;
  std::optional<grpc::Status> end_;
  bool cancelled_ = false;
  int open_ = 0;
};

// In-memory state shared by every fake service; safe from any thread.
// Services read it to answer; tests script and inspect it.
class FakeApiState {
 public:
  // ----- scripting -----
  // The next `times` calls of `method` ("/marlune.AuthService/RefreshToken")
  // take `step` first.
  void script(const std::string& method, Scripted step, int times = 1);
  // Called by services at the start of every call: records it and returns the
  // scripted failure, if any (after its delay).
  std::optional<grpc::Status> begin(grpc::ServerContext* context, const std::string& method,
                                    const std::string& requestBytes);

  // Every later call of `method` answers `reply` (after any scripted
  // failure) instead of the service's own reply; `times` < 0: until cleared.
  void setReply(const std::string& method, const google::protobuf::Message& reply, int times = -1);
  void clearReply(const std::string& method);
  // For services: begin() and then the canned reply, if one is set. Returns
  // the status to end the call with, or nothing to go on with the own reply.
  std::optional<grpc::Status> enter(grpc::ServerContext* context, const std::string& method,
                                    const google::protobuf::Message& request,
                                    google::protobuf::Message* reply);

  // ----- records -----
  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(const std::string& method) const;
  int callCount(const std::string& method) const;
  void clearCalls();

  // ----- sessions -----
  // Issues a fresh access/refresh pair that the services accept.
  std::pair<std::string, std::string> issueTokens();
  void revokeAccessTokens();
  bool acceptsAccessToken(const std::string& token) const;
  // Spends a refresh token: true once for each issued one.
  bool spendRefreshToken(const std::string& token);
  // The user every session belongs to.
  void setUserBytes(std::string serialisedUser);
  std::string userBytes() const;

  // Returns Status::OK when the call carries "authorization: Bearer <valid>".
  grpc::Status checkBearer(grpc::ServerContext* context) const;

  // ----- streams -----
  ScriptedStream& stream(const std::string& method);
  // Ends every open stream (the server's shutdown).
  void finishAllStreams(grpc::Status status);

  // ----- per-service state -----
  // One instance of T per server, made on first use; a service keeps what it
  // needs beyond the shared sessions here, and tests reach it the same way.
  template <typename T>
  T& extension() {
    std::lock_guard lock(mutex_);
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_shared<T>();
    }
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> scripts_;
  std::vector<RecordedCall> calls_;
  std::set<std::string> accessTokens_;
  std::set<std::string> refreshTokens_;
  int issued_ = 0;
  std::string user_;
  std::map<std::string, std::unique_ptr<ScriptedStream>> streams_;
  struct Canned {
    std::string bytes;
    int times = -1;
  };
  std::map<std::string, Canned> replies_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
};

}  // namespace marlune::fake
