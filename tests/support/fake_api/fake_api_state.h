#pragma once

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

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> scripts_;
  std::vector<RecordedCall> calls_;
  std::set<std::string> accessTokens_;
  std::set<std::string> refreshTokens_;
  int issued_ = 0;
  std::string user_;
  std::map<std::string, std::unique_ptr<ScriptedStream>> streams_;
};

}  // namespace marlune::fake
