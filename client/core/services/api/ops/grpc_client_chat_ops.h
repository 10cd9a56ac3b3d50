// Included inside GrpcClient's class body (public section). Chat messages and their streams.
// Every unary call refreshes once and retries on UNAUTHENTICATED; the streams carry the
// bearer token current when they open and are never retried here.

// A page of the channel's history; `beforeTimestamp` in whole seconds, 0 for the newest.
QCoro::Task<models::MessagePageResult> getMessages(QString channelId, qint64 beforeTimestamp = 0);
// Sends one message. A failure with a gRPC status is logged before it propagates.
QCoro::Task<models::ChatMessage> sendMessage(QString channelId, QString content,
                                             QString clientRequestId,
                                             SendMessageOptions options = {});
// Absent ciphertext and nonce go out empty, an absent key version as 0.
QCoro::Task<models::ChatMessage> editMessage(QString messageId, QString newContent,
                                             std::optional<QByteArray> encryptedContent = {},
                                             std::optional<QByteArray> nonce = {},
                                             std::optional<int> senderKeyVersion = {});
QCoro::Task<> deleteMessage(QString messageId);
QCoro::Task<> sendTypingIndicator(QString channelId);
QCoro::Task<QList<models::PinnedMessageInfo>> getPinnedMessages(QString channelId);
QCoro::Task<models::PinnedMessageInfo> pinMessage(QString messageId);
QCoro::Task<> unpinMessage(QString messageId);
// The stored reaction the server answers with is dropped.
QCoro::Task<> addReaction(QString messageId, QString emoji);
QCoro::Task<> removeReaction(QString messageId, QString emoji);
// At most 8 users matching what was typed after "@".
QCoro::Task<QList<models::User>> getMentionableUsers(QString channelId, QString query);
// The first 50 threads; there is no paging beyond them.
QCoro::Task<QList<models::ThreadInfo>> listThreads(QString channelId);
QCoro::Task<models::ThreadInfo> createThread(QString channelId, QString name,
                                             QString parentMessageId);
// The first 50 messages of a thread.
QCoro::Task<QList<models::ChatMessage>> getThreadMessages(QString threadId);
QCoro::Task<models::MessageSearchResult> searchMessages(QString query, QString channelId,
                                                        std::optional<QString> authorId,
                                                        int offset);
// The whole file in one request.
QCoro::Task<models::UploadResult> uploadFile(QString filename, QString contentType,
                                             QByteArray fileData, UploadFileOptions options = {});

// `since` in milliseconds; 0 or less asks for no catch-up.
MessageStream streamMessages(const QString& channelId, qint64 since,
                             std::function<void(const models::ChatMessage&)> onItem,
                             opsupport::StreamDone onDone);
MessageStream streamAllMessages(std::optional<qint64> since,
                                std::function<void(const models::ChatMessage&)> onItem,
                                opsupport::StreamDone onDone);
MessageStream streamThreadMessages(const QString& threadId,
                                   std::function<void(const models::ChatMessage&)> onItem,
                                   opsupport::StreamDone onDone);
TypingStream streamTyping(const QString& channelId,
                          std::function<void(const models::TypingIndicator&)> onItem,
                          opsupport::StreamDone onDone);
PinStream streamPins(const QString& channelId,
                     std::function<void(const models::PinEventInfo&)> onItem,
                     opsupport::StreamDone onDone);
ReactionStream streamReactions(const QString& channelId,
                               std::function<void(const models::ReactionEvent&)> onItem,
                               opsupport::StreamDone onDone);
ThreadEventStream streamThreadEvents(const QString& channelId,
                                     std::function<void(const models::ThreadEvent&)> onItem,
                                     opsupport::StreamDone onDone);
MentionStream streamMentions(std::function<void(const models::MentionEvent&)> onItem,
                             opsupport::StreamDone onDone);
