// Fake services: chat.
#include "fake_api_server.h"
#include "fake_audience.h"
#include "fake_chat_store.h"
#include "fake_file_store.h"
#include "fake_service_support.h"

#include "marlune/chat.grpc.pb.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace marlune::fake {
namespace {

using support::me;
using support::notFound;
using support::nowMillis;

// The first 100 bytes of a text, never cut inside a UTF-8 sequence.
std::string preview(const std::string& text) {
  // A text of 100 bytes or fewer gives `end` equal to its size, so the loop below does not run and
  // the whole text is returned.
  std::size_t end = std::min<std::size_t>(text.size(), 100);
  // UTF-8 continuation bytes have the top bits 10, which is what the mask tests. If a two-byte
  // letter fills bytes 99 and 100, `end` starts at 100 on its second byte, steps back to 99 on its
  // lead byte and stops, so 99 bytes are kept.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// Folds case one byte at a time, so letters that take several bytes in UTF-8 are not folded as
// characters. Name and text searches pass both sides of the comparison through it.
std::string lower(std::string s) {
  // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Each unary call goes through `enter` first, then reads or changes the `FakeChatStore` inside
// `with`, and publishes its events from there where order matters. The Stream methods hold no
// logic of their own: `serveScripted` runs them, and events reach them through `publish` under the
// same method name. Channel and audience are worked out before `with`, because `channelOf` takes
// the store's lock itself.
class FakeChatService final : public ::marlune::ChatService::Service {
 public:
  explicit FakeChatService(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}

  // A page of channel messages (thread messages excluded), oldest first: the newest `limit`
  // written before `before_timestamp` seconds when that is set.
  grpc::Status GetMessages(grpc::ServerContext* context,
                           const ::marlune::GetMessagesRequest* request,
                           ::marlune::MessageList* reply) override {
    // A status from `enter` ends the call at once, before the store is touched; an empty optional
    // lets the method go on.
    if (auto end = enter(context, "GetMessages", *request, reply)) return *end;
    store().with([&](FakeChatStore::Data& d) {
      // Holds pointers into the stored messages to avoid copying them, so the page must be copied
      // to the reply before the lock is released.
      std::vector<const ::marlune::ChatMessage*> page;
      for (const auto& m : d.messages) {
        // The request counts in seconds and messages in milliseconds: a `before_timestamp` of 5
        // keeps messages stamped below 5000. Zero or a negative value means no upper bound.
        if (m.channel_id() == request->channel_id() && m.thread_id().empty() &&
            (request->before_timestamp() <= 0 ||
             m.timestamp() < request->before_timestamp() * 1000)) {
          page.push_back(&m);
        }
      }
      // A negative limit becomes 0 here; cast directly, it would turn into a huge unsigned number
      // and return everything.
      const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(request->limit(), 0));
      // With 5 matches and a limit of 2, `skip` is 3, so the messages at 3 and 4 are sent and
      // `has_more` is true. The comparison comes first because the unsigned subtraction would wrap
      // when the limit is larger than the page.
      const std::size_t skip = page.size() > limit ? page.size() - limit : 0;
      for (std::size_t i = skip; i < page.size(); ++i) *reply->add_messages() = *page[i];
      reply->set_has_more(skip > 0);
    });
    return grpc::Status::OK;
  }

  // Stores the message and publishes its echo under one lock, then does the forum and mention work
  // after release, and last waits at the reply gate if a test has set one.
  grpc::Status SendMessage(grpc::ServerContext* context,
                           const ::marlune::SendMessageRequest* request,
                           ::marlune::ChatMessage* reply) override {
    Caller caller;
    if (auto end = enter(context, "SendMessage", *request, reply, &caller)) return *end;
    const ::marlune::User& author = caller.user;
    const Audience audience = channelAudience(*state_, request->channel_id());
    // Only callers with a named account are checked for membership. The default user has an empty
    // account and may post to any channel.
    if (!caller.account.empty() && !audience.includes(author.id())) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not a member of the channel");
    }
    // Copied out of the store so that the wait happens after the lock is released; waiting inside
    // `with` would block every other call that needs the store.
    std::shared_ptr<CallGate> replyGate;
    store().with([&](FakeChatStore::Data& d) {
      ::marlune::ChatMessage m;
      m.set_id(d.nextId("msg-"));
      m.set_channel_id(request->channel_id());
      m.set_author_id(author.id());
      m.set_author_name(author.username());
      m.set_author_role(author.role());
      m.set_content(request->content());
      m.set_timestamp(nowMillis());
      for (const auto& id : request->attachment_ids()) {
        auto it = d.uploads.find(id);
        // Unknown file ids are skipped without an error, so a message may carry fewer attachments
        // than were asked for. The upload entry is not removed, so the same file can be attached
        // again.
        if (it == d.uploads.end()) continue;
        auto* a = m.add_attachments();
        a->set_file_id(id);
        a->set_filename(it->second.filename());
        a->set_file_url(files().urlOf(id));
        a->set_file_size(it->second.file_data().size());
        a->set_content_type(it->second.content_type());
        a->set_is_encrypted(it->second.is_encrypted());
        a->set_nonce(it->second.nonce());
        a->set_key_version(it->second.sender_key_version());
      }
      if (!request->reply_to_message_id().empty()) {
        auto* ref = m.mutable_reply_to();
        // The id is kept even when the quoted message cannot be found; author and text are then
        // left unset.
        ref->set_message_id(request->reply_to_message_id());
        if (const auto* quoted = d.findMessage(request->reply_to_message_id())) {
          // These are copies taken at send time, so editing or deleting the quoted message later
          // does not change the quote.
          ref->set_author_id(quoted->author_id());
          ref->set_author_name(quoted->author_name());
          ref->set_content(quoted->content());
        }
      }
      m.set_encrypted_content(request->encrypted_content());
      m.set_nonce(request->nonce());
      m.set_sender_key_version(request->sender_key_version());
      *m.mutable_mentions() = request->mentions();
      m.set_message_type(::marlune::MESSAGE_TYPE_NORMAL);
      // Stored and echoed as given, which lets a client match the echo to its request. It is not
      // used to detect repeated sends.
      m.set_client_request_id(request->client_request_id());
      m.set_thread_id(request->thread_id());
      d.messages.push_back(m);
      *reply = m;
      // While echoes are held, a channel message is stored and returned to the sender, but goes to
      // `heldSendEchoes` instead of the streams. Thread messages are never held.
      if (d.holdSendEchoes && m.thread_id().empty()) {
        d.heldSendEchoes.push_back(m);
      } else {
        publishMessage(audience, m);
      }
      // A thread with 3 messages goes to 4 and takes this message's time in milliseconds; its
      // update event follows the message itself. When no thread is found, the message stays stored
      // and no thread event is sent.
      if (auto* thread = d.findThread(m.thread_id())) {
        thread->set_message_count(thread->message_count() + 1);
        thread->set_last_message_at(m.timestamp());
        publishThread(audience, ::marlune::THREAD_EVENT_TYPE_UPDATED, *thread);
      }
      replyGate = d.sendReplyGate;
    });
    // Runs outside the store's lock and reads from `reply`, since the local message ended with the
    // lambda.
    if (!reply->thread_id().empty()) {
      noteForumReply(*state_, audience, reply->thread_id(), reply->timestamp());
    }
    // Mention events go out even when the echo is held, and before the reply gate, so a held reply
    // does not delay them.
    publishMentions(audience, *reply);
    // By now the message is stored and its events are sent, so a call cancelled at the gate fails
    // for the sender without undoing the send.
    if (replyGate && !replyGate->pass(context)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled while held");
    }
    return grpc::Status::OK;
  }

  // Replaces the text and encryption fields in place; id, position, timestamp, attachments and
  // mentions stay as they were, and no mention events are sent.
  grpc::Status EditMessage(grpc::ServerContext* context,
                           const ::marlune::EditMessageRequest* request,
                           ::marlune::ChatMessage* reply) override {
    if (auto end = enter(context, "EditMessage", *request, reply)) return *end;
    // This lookup takes and releases the lock on its own, so the message can disappear before the
    // edit begins. That is why it is searched for again below.
    const Audience audience = channelAudience(*state_, channelOf(request->message_id()));
    return store().with([&](FakeChatStore::Data& d) {
      auto* m = d.findMessage(request->message_id());
      if (m == nullptr) return notFound("message");
      // Both conditions must hold to refuse: a named account may edit only its own messages, while
      // the default user may edit anyone's.
      if (m->author_id() != me(*state_, context).id() && callerIsAccount(context)) {
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not the author");
      }
      // All four content fields are overwritten together, so one left empty in the request is
      // cleared rather than kept.
      m->set_content(request->new_content());
      m->set_encrypted_content(request->encrypted_content());
      m->set_nonce(request->nonce());
      m->set_sender_key_version(request->sender_key_version());
      m->set_is_edited(true);
      m->set_edited_at(nowMillis());
      *reply = *m;
      // The edit travels on the same streams as a new message, recognisable by its known id and
      // the `is_edited` flag.
      publishMessage(audience, *m);
      return grpc::Status::OK;
    });
  }

  grpc::Status DeleteMessage(grpc::ServerContext* context,
                             const ::marlune::DeleteMessageRequest* request,
                             ::marlune::Empty* reply) override {
    if (auto end = enter(context, "DeleteMessage", *request, reply)) return *end;
    // Read before the erase, because `channelOf` returns "" once the message is gone, and the
    // audit entry at the end still needs the channel.
    const std::string channelId = channelOf(request->message_id());
    const Audience audience = channelAudience(*state_, channelId);
    const ::marlune::User deleter = me(*state_, context);
    std::string author;
    grpc::Status status = store().with([&](FakeChatStore::Data& d) {
      const auto* found = d.findMessage(request->message_id());
      if (found == nullptr) return notFound("message");
      ::marlune::ChatMessage gone = *found;
      // Saved outside the lambda so the audit check can compare it with the deleter after the lock
      // is released.
      author = gone.author_id();
      // `found` points into this container and must not be used after the erase; the copy in
      // `gone` serves from here on.
      std::erase_if(d.messages, [&](const auto& m) { return m.id() == request->message_id(); });
      // A pin holds its own copy of the message, so it has to be removed separately or it would
      // outlive the message.
      std::erase_if(d.pins, [&](const auto& p) { return p.message_id() == request->message_id(); });
      // The flag is set only on the copy that is published: the store drops the message
      // altogether, and streams learn of it from `is_deleted`.
      gone.set_is_deleted(true);
      publishMessage(audience, gone);
      return grpc::Status::OK;
    });
    // Removing someone else's message is a moderator's act.
    if (status.ok() && author != deleter.id()) {
      // Reached only after a successful delete; for an unknown message `author` would still be
      // empty and differ from the deleter's id.
      auditIn(*state_, serverOfChannel(*state_, channelId), deleter, ::marlune::MESSAGE_DELETE,
              request->message_id(), "message");
    }
    return status;
  }

  grpc::Status StreamMessages(grpc::ServerContext* context,
                              const ::marlune::GetMessagesRequest* request,
                              grpc::ServerWriter<::marlune::ChatMessage>* writer) override {
    return serveScripted(*state_, context, method("StreamMessages"), *request, writer);
  }

  // Takes channel messages from every channel the caller can follow, since `publishMessage` sends
  // to it with no channel filter. Thread messages do not arrive here.
  grpc::Status StreamAllMessages(grpc::ServerContext* context,
                                 const ::marlune::StreamAllMessagesRequest* request,
                                 grpc::ServerWriter<::marlune::ChatMessage>* writer) override {
    return serveScripted(*state_, context, method("StreamAllMessages"), *request, writer);
  }

  // Stores nothing: the indicator exists only as an event to the streams open at that moment.
  grpc::Status SendTypingIndicator(grpc::ServerContext* context,
                                   const ::marlune::SendTypingIndicatorRequest* request,
                                   ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "SendTypingIndicator", *request, reply, &caller)) return *end;
    ::marlune::TypingIndicator typing;
    typing.set_user_id(caller.user.id());
    typing.set_username(caller.user.username());
    typing.set_channel_id(request->channel_id());
    // Compares accounts, not connections, so none of the sender's own streams show them typing. A
    // sender with the empty account leaves out all streams of the default user.
    const StreamMatch others = [account = caller.account](const StreamCaller& open) {
      return open.account != account;
    };
    state_->publish(method("StreamTyping"),
                    channelAudience(*state_, request->channel_id())
                        .streams(both(streamsWith("channel_id", request->channel_id()), others)),
                    typing);
    return grpc::Status::OK;
  }

  grpc::Status StreamTyping(grpc::ServerContext* context,
                            const ::marlune::StreamTypingRequest* request,
                            grpc::ServerWriter<::marlune::TypingIndicator>* writer) override {
    return serveScripted(*state_, context, method("StreamTyping"), *request, writer);
  }

  grpc::Status AddReaction(grpc::ServerContext* context,
                           const ::marlune::AddReactionRequest* request,
                           ::marlune::Reaction* reply) override {
    if (auto end = enter(context, "AddReaction", *request, reply)) return *end;
    const std::string userId = me(*state_, context).id();
    const std::string channelId = channelOf(request->message_id());
    const Audience audience = channelAudience(*state_, channelId);
    return store().with([&](FakeChatStore::Data& d) {
      auto* m = d.findMessage(request->message_id());
      if (m == nullptr) return notFound("message");
      // The pair of user and emoji is unique within a message. Adding it again returns the
      // existing reaction with its first `created_at` and publishes nothing.
      for (const auto& r : m->reactions()) {
        if (r.user_id() == userId && r.emoji() == request->emoji()) {
          *reply = r;
          return grpc::Status::OK;
        }
      }
      auto* r = m->add_reactions();
      r->set_message_id(m->id());
      r->set_user_id(userId);
      r->set_emoji(request->emoji());
      r->set_created_at(nowMillis());
      *reply = *r;
      publishReaction(audience, channelId, *r, true);
      return grpc::Status::OK;
    });
  }

  grpc::Status RemoveReaction(grpc::ServerContext* context,
                              const ::marlune::RemoveReactionRequest* request,
                              ::marlune::Empty* reply) override {
    if (auto end = enter(context, "RemoveReaction", *request, reply)) return *end;
    const std::string userId = me(*state_, context).id();
    const std::string channelId = channelOf(request->message_id());
    const Audience audience = channelAudience(*state_, channelId);
    return store().with([&](FakeChatStore::Data& d) {
      auto* m = d.findMessage(request->message_id());
      if (m == nullptr) return notFound("message");
      auto* reactions = m->mutable_reactions();
      // Finding no such reaction still ends in OK, only without an event, so removing twice is
      // harmless to the caller.
      for (int i = 0; i < reactions->size(); ++i) {
        if (reactions->Get(i).user_id() == userId &&
            reactions->Get(i).emoji() == request->emoji()) {
          // Copied before `DeleteSubrange`, which destroys the element that the event still has to
          // describe.
          const ::marlune::Reaction removed = reactions->Get(i);
          reactions->DeleteSubrange(i, 1);
          publishReaction(audience, channelId, removed, false);
          // One match is enough because `AddReaction` never stores the same pair twice, and going
          // on would skip an element after the shift.
          break;
        }
      }
      return grpc::Status::OK;
    });
  }

  grpc::Status StreamReactions(grpc::ServerContext* context,
                               const ::marlune::StreamReactionsRequest* request,
                               grpc::ServerWriter<::marlune::ReactionEvent>* writer) override {
    return serveScripted(*state_, context, method("StreamReactions"), *request, writer);
  }

  grpc::Status PinMessage(grpc::ServerContext* context, const ::marlune::PinMessageRequest* request,
                          ::marlune::PinnedMessage* reply) override {
    if (auto end = enter(context, "PinMessage", *request, reply)) return *end;
    const ::marlune::User pinner = me(*state_, context);
    const std::string channelId = channelOf(request->message_id());
    const Audience audience = channelAudience(*state_, channelId);
    // Tells the code after the lock whether a pin was really made; the status cannot, as it is OK
    // for an already pinned message too.
    bool pinned = false;
    grpc::Status status = store().with([&](FakeChatStore::Data& d) {
      const auto* m = d.findMessage(request->message_id());
      if (m == nullptr) return notFound("message");
      // Pinning again returns the first pin with its original user and time, with no new event and
      // no audit entry.
      for (const auto& p : d.pins) {
        if (p.message_id() == m->id()) {
          *reply = p;
          return grpc::Status::OK;
        }
      }
      pinned = true;
      ::marlune::PinnedMessage pin;
      // The pin takes a full copy of the message as it is now, so later edits do not show in it.
      pin.set_message_id(m->id());
      pin.set_channel_id(m->channel_id());
      pin.set_pinned_by_user_id(pinner.id());
      pin.set_pinned_by_user_name(pinner.username());
      pin.set_pinned_at(nowMillis());
      *pin.mutable_message() = *m;
      d.pins.push_back(pin);
      *reply = pin;
      ::marlune::PinEvent event;
      event.set_message_id(pin.message_id());
      event.set_channel_id(pin.channel_id());
      event.set_pinned(true);
      event.set_pinned_by_user_id(pin.pinned_by_user_id());
      event.set_pinned_by_user_name(pin.pinned_by_user_name());
      event.set_pinned_at(pin.pinned_at());
      *event.mutable_message() = pin.message();
      // Published under the lock, so pin and unpin events come in the order in which the pins
      // changed.
      state_->publish(method("StreamPins"),
                      audience.streams(streamsWith("channel_id", pin.channel_id())), event);
      return grpc::Status::OK;
    });
    if (pinned) {
      auditIn(*state_, serverOfChannel(*state_, channelId), pinner, ::marlune::MESSAGE_PIN,
              request->message_id(), "message");
    }
    return status;
  }

  grpc::Status UnpinMessage(grpc::ServerContext* context,
                            const ::marlune::UnpinMessageRequest* request,
                            ::marlune::Empty* reply) override {
    if (auto end = enter(context, "UnpinMessage", *request, reply)) return *end;
    const std::string channelId = channelOf(request->message_id());
    const Audience audience = channelAudience(*state_, channelId);
    grpc::Status status = store().with([&](FakeChatStore::Data& d) {
      // The size before the erase is the only sign of whether a pin was there. If it is unchanged,
      // the call reports the pin as not found and publishes nothing.
      const auto before = d.pins.size();
      std::erase_if(d.pins, [&](const auto& p) { return p.message_id() == request->message_id(); });
      if (d.pins.size() == before) return notFound("pin");
      ::marlune::PinEvent event;
      // An unpin event carries just the two ids and `pinned` false; the user, time and message
      // fields stay unset.
      event.set_message_id(request->message_id());
      event.set_channel_id(channelId);
      event.set_pinned(false);
      state_->publish(method("StreamPins"), audience.streams(streamsWith("channel_id", channelId)),
                      event);
      return grpc::Status::OK;
    });
    if (status.ok()) {
      auditIn(*state_, serverOfChannel(*state_, channelId), me(*state_, context),
              ::marlune::MESSAGE_UNPIN, request->message_id(), "message");
    }
    return status;
  }

  grpc::Status GetPinnedMessages(grpc::ServerContext* context,
                                 const ::marlune::GetPinnedMessagesRequest* request,
                                 ::marlune::PinnedMessageList* reply) override {
    if (auto end = enter(context, "GetPinnedMessages", *request, reply)) return *end;
    store().with([&](FakeChatStore::Data& d) {
      // Pins come back in the order they were made, and there is no limit.
      for (const auto& p : d.pins) {
        if (p.channel_id() == request->channel_id()) *reply->add_pins() = p;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status StreamPins(grpc::ServerContext* context, const ::marlune::StreamPinsRequest* request,
                          grpc::ServerWriter<::marlune::PinEvent>* writer) override {
    return serveScripted(*state_, context, method("StreamPins"), *request, writer);
  }

  // Users whose name starts with the query (any case), at most `limit`.
  grpc::Status GetMentionableUsers(grpc::ServerContext* context,
                                   const ::marlune::GetMentionableUsersRequest* request,
                                   ::marlune::UserList* reply) override {
    if (auto end = enter(context, "GetMentionableUsers", *request, reply)) return *end;
    const std::string query = lower(request->query());
    store().with([&](FakeChatStore::Data& d) {
      for (const auto& u : d.mentionableUsers) {
        // Checked before each user is added, so a limit of 0 or less gives an empty list.
        if (reply->users_size() >= request->limit()) break;
        // Searching backwards from position 0 can match only at the start: "al" finds "Alice" but
        // not "Sal". An empty query matches everyone.
        if (lower(u.username()).rfind(query, 0) == 0) *reply->add_users() = u;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status StreamMentions(grpc::ServerContext* context,
                              const ::marlune::StreamMentionsRequest* request,
                              grpc::ServerWriter<::marlune::MentionEvent>* writer) override {
    return serveScripted(*state_, context, method("StreamMentions"), *request, writer);
  }

  // Neither the channel nor the parent message is looked up, and each call makes a new thread,
  // even for a parent that already has one.
  grpc::Status CreateThread(grpc::ServerContext* context,
                            const ::marlune::CreateThreadRequest* request,
                            ::marlune::Thread* reply) override {
    if (auto end = enter(context, "CreateThread", *request, reply)) return *end;
    const std::string creator = me(*state_, context).id();
    const Audience audience = channelAudience(*state_, request->channel_id());
    store().with([&](FakeChatStore::Data& d) {
      ::marlune::Thread t;
      t.set_id(d.nextId("thread-"));
      t.set_channel_id(request->channel_id());
      t.set_parent_message_id(request->parent_message_id());
      t.set_name(request->name());
      t.set_created_by(creator);
      t.set_created_at(nowMillis());
      // The count covers only messages sent into the thread, not its parent; `SendMessage` raises
      // it and sets the last message time.
      t.set_message_count(0);
      t.set_last_message_at(0);
      d.threads.push_back(t);
      *reply = t;
      publishThread(audience, ::marlune::THREAD_EVENT_TYPE_CREATED, t);
    });
    return grpc::Status::OK;
  }

  grpc::Status ListThreads(grpc::ServerContext* context,
                           const ::marlune::ListThreadsRequest* request,
                           ::marlune::ThreadList* reply) override {
    if (auto end = enter(context, "ListThreads", *request, reply)) return *end;
    store().with([&](FakeChatStore::Data& d) {
      for (const auto& t : d.threads) {
        // Threads are tried in creation order, and the limit is tested before each one, so 0 gives
        // an empty list.
        if (reply->threads_size() >= request->limit()) break;
        if (t.channel_id() == request->channel_id() &&
            (request->before_timestamp() <= 0 || t.created_at() < request->before_timestamp())) {
          *reply->add_threads() = t;
        }
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status GetThreadMessages(grpc::ServerContext* context,
                                 const ::marlune::GetThreadMessagesRequest* request,
                                 ::marlune::MessageList* reply) override {
    if (auto end = enter(context, "GetThreadMessages", *request, reply)) return *end;
    store().with([&](FakeChatStore::Data& d) {
      int found = 0;
      for (const auto& m : d.messages) {
        if (m.thread_id() != request->thread_id()) continue;
        // Unlike `GetMessages`, this returns the oldest messages. With a limit of 2 and 3
        // messages, the third makes `found` 3, which sets `has_more` and stops without adding it.
        if (++found > request->limit()) {
          reply->set_has_more(true);
          break;
        }
        *reply->add_messages() = m;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status StreamThreadMessages(grpc::ServerContext* context,
                                    const ::marlune::StreamThreadMessagesRequest* request,
                                    grpc::ServerWriter<::marlune::ChatMessage>* writer) override {
    return serveScripted(*state_, context, method("StreamThreadMessages"), *request, writer);
  }

  // Follows a channel rather than one thread: `publishThread` matches these streams by
  // `channel_id`.
  grpc::Status StreamThreadEvents(grpc::ServerContext* context,
                                  const ::marlune::StreamThreadEventsRequest* request,
                                  grpc::ServerWriter<::marlune::ThreadEvent>* writer) override {
    return serveScripted(*state_, context, method("StreamThreadEvents"), *request, writer);
  }

  // Messages whose text holds the query (any case), in the channel and by the author when
  // given, `limit` of them from `offset`.
  grpc::Status SearchMessages(grpc::ServerContext* context,
                              const ::marlune::SearchMessagesRequest* request,
                              ::marlune::SearchMessagesResponse* reply) override {
    if (auto end = enter(context, "SearchMessages", *request, reply)) return *end;
    const std::string query = lower(request->query());
    store().with([&](FakeChatStore::Data& d) {
      std::vector<const ::marlune::ChatMessage*> hits;
      for (const auto& m : d.messages) {
        // Empty filters match everything, and so does an empty query. Thread messages are searched
        // along with channel messages.
        if ((request->channel_id().empty() || m.channel_id() == request->channel_id()) &&
            (request->author_id().empty() || m.author_id() == request->author_id()) &&
            lower(m.content()).find(query) != std::string::npos) {
          hits.push_back(&m);
        }
      }
      // Negative values become 0 before the cast, which would otherwise make them huge.
      const auto offset = static_cast<std::size_t>(std::max(request->offset(), 0));
      const auto limit = static_cast<std::size_t>(std::max(request->limit(), 0));
      // With 5 hits, offset 2 and limit 2, hits 2 and 3 are sent, `total_count` is 5 and
      // `has_more` is true because 4 is below 5. An offset past the end sends nothing.
      for (std::size_t i = offset; i < hits.size() && i < offset + limit; ++i) {
        *reply->add_messages() = *hits[i];
      }
      reply->set_total_count(static_cast<std::int32_t>(hits.size()));
      reply->set_has_more(offset + limit < hits.size());
    });
    return grpc::Status::OK;
  }

  grpc::Status UploadFile(grpc::ServerContext* context, const ::marlune::UploadFileRequest* request,
                          ::marlune::UploadFileResponse* reply) override {
    if (auto end = enter(context, "UploadFile", *request, reply)) return *end;
    const std::string id = store().with([&](FakeChatStore::Data& d) {
      const std::string fresh = d.nextId("file-");
      // The whole request is kept under the new id, so `SendMessage` can later fill in an
      // attachment's name, size, type and encryption fields from the id alone.
      d.uploads[fresh] = *request;
      return fresh;
    });
    // The bytes are handed over outside the store's lock, and an exception becomes an INTERNAL
    // status instead of leaving the handler.
    try {
      reply->set_file_url(files().put(id, request->content_type(), request->file_data()));
    } catch (const std::exception& e) {
      return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
    }
    reply->set_file_id(id);
    reply->set_file_size(request->file_data().size());
    return grpc::Status::OK;
  }

 private:
  // This path links publishers to streams: the name given to `publish` must be spelled exactly as
  // in the Stream method that serves it.
  static std::string method(const char* name) {
    return std::string("/marlune.ChatService/") + name;
  }
  // Pass `caller` when the method needs the account as well as the user; the others leave it null
  // and ask `me` for the user.
  std::optional<grpc::Status> enter(grpc::ServerContext* context, const char* name,
                                    const google::protobuf::Message& request,
                                    google::protobuf::Message* reply, Caller* caller = nullptr) {
    return enterSignedIn(*state_, context, method(name), request, reply, caller);
  }
  // The data belongs to the shared state, not to this service object, so other services and tests
  // using the same state can reach it.
  FakeChatStore& store() { return state_->extension<FakeChatStore>(); }
  FakeFileStore& files() { return state_->extension<FakeFileStore>(); }

  bool callerIsAccount(grpc::ServerContext* context) const {
    // A missing account and an empty one both count as the default user, so only a named account
    // gives true.
    return !state_->callerAccount(context).value_or(std::string()).empty();
  }
  static StreamMatch both(StreamMatch a, StreamMatch b) {
    return [a = std::move(a), b = std::move(b)](const StreamCaller& open) {
      return a(open) && b(open);
    };
  }
  // The channel of a stored message ("" when unknown).
  std::string channelOf(const std::string& messageId) {
    // Takes the store's lock, so it must not be called from inside another `with`. It returns a
    // copy, which stays valid after the lock is released.
    return store().with([&](FakeChatStore::Data& d) {
      const auto* m = d.findMessage(messageId);
      return m == nullptr ? std::string() : m->channel_id();
    });
  }
  // A new, edited or deleted message to every member's stream of its channel
  // (or thread) and their all-messages streams. Called under the store's lock,
  // so every stream gets messages in the order they were stored.
  void publishMessage(const Audience& audience, const ::marlune::ChatMessage& m) {
    // A thread message goes to its thread's streams alone, just as `GetMessages` leaves it out of
    // the channel page.
    if (!m.thread_id().empty()) {
      state_->publish(method("StreamThreadMessages"),
                      audience.streams(streamsWith("thread_id", m.thread_id())), m);
      return;
    }
    state_->publish(method("StreamMessages"),
                    audience.streams(streamsWith("channel_id", m.channel_id())), m);
    state_->publish(method("StreamAllMessages"), audience.streams(), m);
  }
  // A thread's creation or change to the thread streams of its channel.
  void publishThread(const Audience& audience, ::marlune::ThreadEventType type,
                     const ::marlune::Thread& thread) {
    ::marlune::ThreadEvent event;
    event.set_event_type(type);
    *event.mutable_thread() = thread;
    event.set_thread_id(thread.id());
    state_->publish(method("StreamThreadEvents"),
                    audience.streams(streamsWith("channel_id", thread.channel_id())), event);
  }
  // Each user the message mentions who may read it gets a mention event on
  // their mention streams; the author never does.
  void publishMentions(const Audience& audience, const ::marlune::ChatMessage& m) {
    // Keeps a user mentioned several times to one event: mentions of A, A and the author B give a
    // single event, for A.
    std::set<std::string> told;
    for (const auto& mention : m.mentions()) {
      const std::string& userId = mention.user_id();
      if (userId.empty() || userId == m.author_id() || !audience.includes(userId) ||
          !told.insert(userId).second) {
        continue;
      }
      ::marlune::MentionEvent event;
      event.set_message_id(m.id());
      event.set_channel_id(m.channel_id());
      event.set_author_id(m.author_id());
      event.set_author_name(m.author_name());
      event.set_content_preview(preview(m.content()));
      event.set_mentioned_user_id(userId);
      // Streams of the default user carry an empty account, so the matcher puts this id in its
      // place before comparing. Both ids are captured by value, so the matcher does not depend on
      // this loop's variables.
      const std::string defaultUser = audience.defaultUserId;
      state_->publish(
          method("StreamMentions"),
          [userId, defaultUser](const StreamCaller& open) {
            return (open.account.empty() ? defaultUser : open.account) == userId;
          },
          event);
    }
  }
  // Serves both directions, with `added` telling them apart. The channel is passed in separately
  // to fill the event and to pick the streams.
  void publishReaction(const Audience& audience, const std::string& channelId,
                       const ::marlune::Reaction& reaction, bool added) {
    ::marlune::ReactionEvent event;
    event.set_message_id(reaction.message_id());
    *event.mutable_reaction() = reaction;
    event.set_added(added);
    event.set_channel_id(channelId);
    state_->publish(method("StreamReactions"),
                    audience.streams(streamsWith("channel_id", channelId)), event);
  }

  // Shared ownership keeps the state, and the stores inside it, alive for as long as the service
  // exists.
  std::shared_ptr<FakeApiState> state_;
};

}  // namespace

void addFakeChatServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  // `out` takes ownership of the service, which in turn holds its own share of the state.
  out.push_back(std::make_unique<FakeChatService>(state));
}

}  // namespace marlune::fake
