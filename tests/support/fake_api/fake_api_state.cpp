/*
 * Backs the fake gRPC services with in-memory state: it records calls, plays back scripted
 * failures and canned replies, keeps sessions and feeds server streams. A unary call goes through
 * enter(), which runs begin() to record it and take its scripted step, then looks for a canned
 * reply; an empty result sends the service on to its own answer. A stream call sits in
 * ScriptedStream::serve() while other threads queue items or an end for it. The state, each stream
 * and each gate have their own non-recursive mutex, so a method that holds one must not call
 * another method that locks the same one.
 */
#include "fake_api_state.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <thread>

namespace marlune::fake {

namespace {

// Sessions are kept by the digest of their token, so that a state written to
// disk holds no token that would sign anyone in.
std::string digestOf(const std::string& token) {
  return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Draws each byte from the operating system's generator; bounded(256) excludes its limit, so
// values run from 0 to 255 and the string may contain NULs.
std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  for (auto& byte : out) {
    byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
  }
  return out;
}

}  // namespace

void FakeApiState::setUnguessableTokens(bool on) {
  std::lock_guard lock(mutex_);
  unguessableTokens_ = on;
}

// Nothing closes a gate again: calls that reach it later find open_ set and pass without waiting.
void CallGate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool CallGate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int CallGate::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// The count in held_ covers the time between entry and either exit, so a test can wait for held()
// to rise before it opens the gate. An open gate is looked at before cancellation, so a cancelled
// call that finds it open still gets true.
bool CallGate::pass(grpc::ServerContext* context) {
  std::unique_lock lock(mutex_);
  ++held_;
  while (!open_) {
    if (context->IsCancelled()) {
      --held_;
      return false;
    }
    // Cancellation has no wake-up of its own: looked at every few ms.
    opened_.wait_for(lock, std::chrono::milliseconds(5));
  }
  --held_;
  return true;
}

std::optional<std::string> RecordedCall::header(const std::string& key) const {
  auto it = metadata.find(key);
  if (it == metadata.end()) {
    return std::nullopt;
  }
  return it->second;
}

void ScriptedStream::push(std::string serialisedItem) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(serialisedItem));
  changed_.notify_all();
}

// The end is stored once for the whole stream, and the first call that runs out of items takes it.
// With no call open it stays, and the next one to open writes what is queued and then ends. A
// second finish() before that replaces the status.
void ScriptedStream::finish(grpc::Status status) {
  std::lock_guard lock(mutex_);
  end_ = std::move(status);
  changed_.notify_all();
}

int ScriptedStream::publish(const StreamMatch& match, const std::string& serialisedItem) {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (Open* open : opens_) {
    // A call that has been given an end takes no more items, though those queued before the end
    // are still written.
    if (!open->end && match(open->caller)) {
      open->items.push_back(serialisedItem);
      ++count;
    }
  }
  changed_.notify_all();
  return count;
}

int ScriptedStream::finishMatching(const StreamMatch& match, grpc::Status status) {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (Open* open : opens_) {
    if (!open->end && match(open->caller)) {
      // Copied, not moved, because several calls may end with the same status.
      open->end = status;
      ++count;
    }
  }
  changed_.notify_all();
  return count;
}

grpc::Status ScriptedStream::serve(grpc::ServerContext* context,
                                   const std::function<bool(const std::string&)>& write,
                                   const StreamCaller& caller) {
  // Lives on this thread's stack while opens_ points to it, so every return after the registration
  // below must go through `leave`, with the lock held, to remove the pointer first.
  Open self{caller, {}, {}};
  std::unique_lock lock(mutex_);
  ++open_;
  opens_.push_back(&self);
  changed_.notify_all();
  const auto leave = [&](grpc::Status status, bool cancelled) {
    // Once set, the flag stays set: wasCancelled() tells whether any call of this stream was ever
    // cancelled, not how the latest one ended.
    cancelled_ = cancelled_ || cancelled;
    --open_;
    opens_.erase(std::find(opens_.begin(), opens_.end(), &self));
    changed_.notify_all();
    return status;
  };
  for (;;) {
    // The timeout is there for cancellation, which notifies nobody: the loop wakes at least about
    // every 10 ms to look at the context.
    changed_.wait_for(lock, std::chrono::milliseconds(10), [&] {
      return !self.items.empty() || self.end.has_value() || !items_.empty() || end_.has_value();
    });
    if (context->IsCancelled()) {
      return leave(grpc::Status::CANCELLED, true);
    }
    // The call's own queue goes before the shared one, and both must be empty before an end is
    // looked at. After publishing "a" and "b" and then finishing the call, the client gets "a",
    // "b" and then the status.
    std::deque<std::string>& from = !self.items.empty() ? self.items : items_;
    if (!from.empty()) {
      std::string item = std::move(from.front());
      from.pop_front();
      // Writing may block on a slow client, so it happens unlocked and other threads can go on
      // publishing. The item was moved out first, since the queues may change meanwhile.
      lock.unlock();
      const bool written = write(item);
      lock.lock();
      if (!written) {
        return leave(grpc::Status::CANCELLED, true);
      }
      continue;
    }
    if (self.end) {
      return leave(std::move(*self.end), false);
    }
    if (end_) {
      grpc::Status status = std::move(*end_);
      // Cleared so that one finish() ends one call; other open calls keep waiting.
      end_.reset();
      return leave(std::move(status), false);
    }
  }
}

bool ScriptedStream::wasCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

int ScriptedStream::openCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ScriptedStream::waitUntilOpen(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return open_ > 0; });
}

// The caller must hold mutex_. It takes no lock itself because it also runs inside the wait of
// waitUntilOpen(), where the lock is already held.
int ScriptedStream::countMatching(const StreamMatch& match) const {
  int count = 0;
  for (const Open* open : opens_) {
    if (!open->end && match(open->caller)) {
      ++count;
    }
  }
  return count;
}

bool ScriptedStream::waitUntilOpen(const StreamMatch& match, int count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // serve() notifies when a call enters or leaves, which makes this count again; false means the
  // timeout passed with fewer than `count` matches.
  return changed_.wait_for(lock, timeout, [&] { return countMatching(match) >= count; });
}

int ScriptedStream::openMatching(const StreamMatch& match) const {
  std::lock_guard lock(mutex_);
  return countMatching(match);
}

void FakeApiState::setCallObserver(std::function<void(const RecordedCall&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeApiState::setKeepsCalls(bool keeps) {
  std::lock_guard lock(mutex_);
  keepsCalls_ = keeps;
}

void FakeApiState::script(const std::string& method, Scripted step, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) {
    // Steps queue behind those already scripted, one per call: a step scripted with times 2 and
    // then another serve the next three calls in that order.
    scripts_[method].push_back(step);
  }
}

std::optional<grpc::Status> FakeApiState::begin(grpc::ServerContext* context,
                                                const std::string& method,
                                                const std::string& requestBytes) {
  RecordedCall call;
  call.method = method;
  call.requestBytes = requestBytes;
  for (const auto& [key, value] : context->client_metadata()) {
    call.metadata.emplace(std::string(key.data(), key.size()),
                          std::string(value.data(), value.size()));
  }
  // Has to come before the lock below, as callerAccount() takes the same mutex. The account is
  // that of the moment of arrival, even if the token is revoked during a scripted delay.
  call.account = callerAccount(context);
  std::optional<Scripted> step;
  {
    std::lock_guard lock(mutex_);
    if (observer_) {
      // Runs with the state locked, so the observer must not call back into this object. It comes
      // before the move into calls_, which would empty the record.
      observer_(call);
    }
    if (keepsCalls_) {
      calls_.push_back(std::move(call));
    }
    auto it = scripts_.find(method);
    if (it != scripts_.end() && !it->second.empty()) {
      step = it->second.front();
      it->second.pop_front();
    }
  }
  if (!step) {
    return std::nullopt;
  }
  // The delay and the gate are waited for without the lock, so other calls and the test go on
  // using the state. Sleeping in 5 ms slices lets a cancelled call end early.
  const auto until = std::chrono::steady_clock::now() + step->delay;
  while (std::chrono::steady_clock::now() < until) {
    if (context->IsCancelled()) {
      return grpc::Status::CANCELLED;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (step->hold && !step->hold->pass(context)) {
    return grpc::Status::CANCELLED;
  }
  if (step->code == grpc::StatusCode::OK) {
    return std::nullopt;
  }
  return grpc::Status(step->code, step->message);
}

std::vector<RecordedCall> FakeApiState::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordedCall> FakeApiState::calls(const std::string& method) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_) {
    if (c.method == method) {
      out.push_back(c);
    }
  }
  return out;
}

int FakeApiState::callCount(const std::string& method) const {
  return static_cast<int>(calls(method).size());
}

void FakeApiState::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::pair<std::string, std::string> FakeApiState::issueTokens(const std::string& account) {
  std::lock_guard lock(mutex_);
  ++issued_;
  // The number was just raised, so the first pair is "access-1" and "refresh-1". With unguessable
  // tokens a dash and 64 hex digits (32 bytes) follow.
  std::string access = "access-" + std::to_string(issued_);
  std::string refresh = "refresh-" + std::to_string(issued_);
  if (unguessableTokens_) {
    access += "-" + QByteArray::fromStdString(randomBytes(32)).toHex().toStdString();
    refresh += "-" + QByteArray::fromStdString(randomBytes(32)).toHex().toStdString();
  }
  accessTokens_[digestOf(access)] = account;
  refreshTokens_[digestOf(refresh)] = account;
  return {access, refresh};
}

// Refresh tokens stay valid, so a client can be made to refresh its session in the middle of a
// test.
void FakeApiState::revokeAccessTokens() {
  std::lock_guard lock(mutex_);
  accessTokens_.clear();
}

bool FakeApiState::acceptsAccessToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return accessTokens_.count(digestOf(token)) > 0;
}

std::optional<std::string> FakeApiState::spendRefreshToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Lookup and removal share one lock, so of two calls racing with the same token only one gets
  // the account.
  auto it = refreshTokens_.find(digestOf(token));
  if (it == refreshTokens_.end()) {
    return std::nullopt;
  }
  std::string account = std::move(it->second);
  refreshTokens_.erase(it);
  return account;
}

void FakeApiState::setUserBytes(std::string serialisedUser) {
  std::lock_guard lock(mutex_);
  user_ = std::move(serialisedUser);
}

std::string FakeApiState::userBytes() const {
  std::lock_guard lock(mutex_);
  return user_;
}

FakeApiState::Sessions FakeApiState::sessions() const {
  std::lock_guard lock(mutex_);
  return Sessions{accessTokens_, refreshTokens_, issued_};
}

void FakeApiState::restoreSessions(Sessions sessions) {
  std::lock_guard lock(mutex_);
  accessTokens_ = std::move(sessions.access);
  refreshTokens_ = std::move(sessions.refresh);
  // The counter comes back with the tokens so that numbering goes on: after restoring 7, the next
  // pair is number 8 and does not repeat a kept one.
  issued_ = sessions.issued;
}

void FakeApiState::noteChange() {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can run after the lock is released; the observer may then call sessions()
    // or other methods of the state.
    observer = changeObserver_;
  }
  if (observer) observer();
}

void FakeApiState::setChangeObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  changeObserver_ = std::move(observer);
}

grpc::Status FakeApiState::checkBearer(grpc::ServerContext* context) const {
  const auto& metadata = context->client_metadata();
  if (metadata.find("authorization") == metadata.end()) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing authorization");
  }
  // Tests whether an account was found, not its text: the default user's "" is a valid session.
  if (!callerAccount(context)) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "access token not valid");
  }
  return grpc::Status::OK;
}

std::optional<std::string> FakeApiState::callerAccount(grpc::ServerContext* context) const {
  const auto& metadata = context->client_metadata();
  auto it = metadata.find("authorization");
  if (it == metadata.end()) {
    return std::nullopt;
  }
  const std::string value(it->second.data(), it->second.size());
  const std::string prefix = "Bearer ";
  // Searching back from position 0 can only match at the very start, so this is a case-sensitive
  // prefix test. "Bearer access-2" leaves "access-2" to be digested and looked up.
  if (value.rfind(prefix, 0) != 0) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto session = accessTokens_.find(digestOf(value.substr(prefix.size())));
  if (session == accessTokens_.end()) {
    return std::nullopt;
  }
  return session->second;
}

ScriptedStream& FakeApiState::stream(const std::string& method) {
  std::lock_guard lock(mutex_);
  auto& slot = streams_[method];
  if (!slot) {
    // Made on first use, by a service or a test, whichever comes first. The map holds pointers, so
    // the returned reference stays good while other methods are added.
    slot = std::make_unique<ScriptedStream>();
  }
  return *slot;
}

void FakeApiState::setReply(const std::string& method, const google::protobuf::Message& reply,
                            int times) {
  std::lock_guard lock(mutex_);
  replies_[method] = Canned{reply.SerializeAsString(), times};
}

void FakeApiState::clearReply(const std::string& method) {
  std::lock_guard lock(mutex_);
  replies_.erase(method);
}

std::optional<grpc::Status> FakeApiState::enter(grpc::ServerContext* context,
                                                const std::string& method,
                                                const google::protobuf::Message& request,
                                                google::protobuf::Message* reply) {
  // A scripted failure returns here and does not use up one of the canned reply's times. It must
  // also run before the lock, which begin() takes itself.
  if (auto failure = begin(context, method, request.SerializeAsString())) {
    return failure;
  }
  std::lock_guard lock(mutex_);
  auto it = replies_.find(method);
  if (it == replies_.end()) {
    return std::nullopt;
  }
  if (reply != nullptr) {
    reply->ParseFromString(it->second.bytes);
  }
  // Only a positive count runs down: with times 2 the first call leaves 1 and the second removes
  // the reply, while -1 stays until cleared.
  if (it->second.times > 0 && --it->second.times == 0) {
    replies_.erase(it);
  }
  return grpc::Status::OK;
}

int FakeApiState::publish(const std::string& method, const StreamMatch& match,
                          const google::protobuf::Message& item) {
  return stream(method).publish(match, item.SerializeAsString());
}

void FakeApiState::finishAllStreams(grpc::Status status) {
  std::lock_guard lock(mutex_);
  for (auto& [method, stream] : streams_) {
    // Gives each open call its own end; the finish() after it leaves an end for a call that opens
    // later, which would otherwise wait on during shutdown. The state's lock is held while each
    // stream's is taken, so code holding a stream's lock must not call into the state.
    stream->finishMatching([](const StreamCaller&) { return true; }, status);
    stream->finish(status);
  }
}

}  // namespace marlune::fake
