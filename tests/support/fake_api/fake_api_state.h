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
  // The account of the call's session: a user id, "" for a session of the
  // default user; nothing when the call carried no valid bearer token.
  std::optional<std::string> account;
  std::multimap<std::string, std::string> metadata;
  std::string requestBytes;  // the serialised request

  // The first value of `key`, if any.
  std::optional<std::string> header(const std::string& key) const;
};

// Holds the calls scripted with it until the test opens it: a slow reply
// whose moment the test decides, never a sleep on the wall clock. A held call
// that is cancelled (its deadline, the client going) ends at once.
class CallGate {
 public:
  void open();
  bool isOpen() const;
  // Calls waiting at the gate now.
  int held() const;
  // Waits until the gate opens or the call is cancelled; true when opened.
  bool pass(grpc::ServerContext* context);

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int held_ = 0;
};

// What the next call of a method does instead of (or before) its normal reply.
struct Scripted {
  grpc::StatusCode code = grpc::StatusCode::OK;  // OK: go on with the normal reply
  std::string message;
  // Waited first, on the wall clock (for local trials; tests use `hold`).
  std::chrono::milliseconds delay{0};
  // Held until the test opens the gate (ends early when the call is cancelled).
  std::shared_ptr<CallGate> hold;
};

// Who opened a stream and with what request; what fan-out matches on.
struct StreamCaller {
  std::string account;                         // as RecordedCall::account
  const google::protobuf::Message* request{};  // valid while the call is open
};
using StreamMatch = std::function<bool(const StreamCaller&)>;

// The streams whose request is a `Request` that `pred` accepts, so that a test
// keeps two servers' or channels' streams of one method apart:
//   requestMatching<StreamEmojiEventsRequest>([](auto& r) { return r.server_id() == "s1"; })
template <typename Request, typename Pred>
StreamMatch requestMatching(Pred pred) {
  return [pred](const StreamCaller& caller) {
    const auto* request = dynamic_cast<const Request*>(caller.request);
    return request != nullptr && pred(*request);
  };
}

// The server streams of one method. Every open call has its own queue, which
// the services fill by fan-out (`publish`) and tests reach by caller and
// request; items pushed with push() are shared: whichever open call (or the
// next one to open) takes them first. finish() ends one call with a status.
class ScriptedStream {
 public:
  void push(std::string serialisedItem);
  void finish(grpc::Status status = grpc::Status::OK);

  // Queues the item on every open call that `match` accepts, in the order of
  // publish calls; returns how many calls got it.
  int publish(const StreamMatch& match, const std::string& serialisedItem);
  // Ends every open call that `match` accepts with `status`; returns how many.
  int finishMatching(const StreamMatch& match, grpc::Status status);

  // Server side: writes every queued item through `write` until the call is
  // ended or cancelled, and returns the call's status.
  grpc::Status serve(grpc::ServerContext* context,
                     const std::function<bool(const std::string&)>& write,
                     const StreamCaller& caller = {});

  bool wasCancelled() const;
  int openCount() const;  // calls currently being served
  bool waitUntilOpen(std::chrono::milliseconds timeout) const;
  // Waits until at least `count` open calls are accepted by `match`.
  bool waitUntilOpen(const StreamMatch& match, int count, std::chrono::milliseconds timeout) const;
  // Open calls that `match` accepts now (a call the client cancelled counts
  // until the server notices, within a few ms).
  int openMatching(const StreamMatch& match) const;

 private:
  struct Open {
    StreamCaller caller;
    std::deque<std::string> items;
    std::optional<grpc::Status> end;
  };
  int countMatching(const StreamMatch& match) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::string> items_;
  std::optional<grpc::Status> end_;
  std::vector<Open*> opens_;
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
  // Called by every call as it is recorded (the local server's call record).
  void setCallObserver(std::function<void(const RecordedCall&)> observer);
  // False: calls go to the observer only, not into calls() (a long-running
  // server that keeps its record in a file, not in memory).
  void setKeepsCalls(bool keeps);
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
  // Issues a fresh access/refresh pair that the services accept, for the
  // account `account` (a user id); "" is the default user's session.
  std::pair<std::string, std::string> issueTokens(const std::string& account = {});
  void revokeAccessTokens();
  // Tokens with 32 random bytes after their number, for a server others can
  // reach; the tests' default is the number alone ("access-2").
  void setUnguessableTokens(bool on);
  bool acceptsAccessToken(const std::string& token) const;
  // Spends a refresh token: the account it was issued for, once for each
  // issued one; nothing for an unknown or spent token.
  std::optional<std::string> spendRefreshToken(const std::string& token);
  // The default user: the one sessions issued without an account belong to.
  void setUserBytes(std::string serialisedUser);
  std::string userBytes() const;

  // Every issued session, for a state kept between runs of the server; the
  // tokens are known by their SHA-256 digest (hex) only.
  struct Sessions {
    std::map<std::string, std::string> access;   // token digest → account
    std::map<std::string, std::string> refresh;  // token digest → account
    int issued = 0;
  };
  Sessions sessions() const;
  void restoreSessions(Sessions sessions);

  // Returns Status::OK when the call carries "authorization: Bearer <valid>".
  grpc::Status checkBearer(grpc::ServerContext* context) const;
  // The account of the call's valid bearer token, if any.
  std::optional<std::string> callerAccount(grpc::ServerContext* context) const;

  // ----- streams -----
  ScriptedStream& stream(const std::string& method);
  // Fan-out: queues `item` on every open stream of `method` that `match` accepts.
  int publish(const std::string& method, const StreamMatch& match,
              const google::protobuf::Message& item);
  // Ends every open stream (the server's shutdown).
  void finishAllStreams(grpc::Status status);

  // ----- changes -----
  // Called after every call has run, before its status goes out (the
  // server's interceptor), and by any code that changes a store outside a
  // call. A state kept on disk watches it to know when to write.
  void noteChange();
  void setChangeObserver(std::function<void()> observer);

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
  std::map<std::string, std::string> accessTokens_;   // token digest → account
  std::map<std::string, std::string> refreshTokens_;  // token digest → account
  int issued_ = 0;
  bool unguessableTokens_ = false;
  bool keepsCalls_ = true;
  std::string user_;
  std::map<std::string, std::unique_ptr<ScriptedStream>> streams_;
  struct Canned {
    std::string bytes;
    int times = -1;
  };
  std::map<std::string, Canned> replies_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
  std::function<void(const RecordedCall&)> observer_;
  std::function<void()> changeObserver_;
};

}  // namespace marlune::fake
