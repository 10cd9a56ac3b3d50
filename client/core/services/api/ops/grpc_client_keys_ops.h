// Included inside GrpcClient's class body (public section). Key exchange, channel keys, MLS and
// user events. Wire messages are handed over unchanged.

// Key exchange.
QCoro::Task<std::vector<::marlune::GetPublicKeyResponse>> getMultiplePublicKeys(
    std::vector<QString> userIds);
QCoro::Task<> setPublicKey(Bytes publicKey);
QCoro::Task<::marlune::GetKeyBackupResponse> getKeyBackup();
QCoro::Task<::marlune::ReportBackupAttemptResponse> reportBackupAttempt(bool success);
QCoro::Task<> setRecoveryPhraseWrap(Bytes wrappedSkRecov, Bytes saltRecov);
QCoro::Task<> setExtraPasswordWrap(Bytes extraPwWrap, Bytes extraPwSalt);
QCoro::Task<> removeExtraPasswordWrap();

// Channel keys.
QCoro::Task<std::vector<::marlune::ChannelKeyBundle>> getChannelKeys(QString channelId);
// Sends one bundle (version 1) with one copy per entry; returns the version the server stored.
QCoro::Task<std::int64_t> setChannelKeys(QString channelId, std::vector<WrappedKeyEntry> entries);
QCoro::Task<std::int64_t> rotateChannelKey(::marlune::ChannelKeyBundle bundle);
std::unique_ptr<ServerStream<::marlune::ChannelKeyBundle>> streamKeyRotations(
    const std::vector<QString>& channelIds,
    ServerStream<::marlune::ChannelKeyBundle>::OnItem onItem,
    ServerStream<::marlune::ChannelKeyBundle>::OnDone onDone);

// MLS.
QCoro::Task<::marlune::SubmitMlsKeyPackageResponse> submitMlsKeyPackage(QString channelId,
                                                                        Bytes keyPackage);
QCoro::Task<> publishMlsGroupInfo(QString channelId, Bytes groupInfo);
QCoro::Task<> submitMlsCommit(QString channelId, Bytes commit, std::vector<Bytes> welcomes);
QCoro::Task<> notifyMlsLeave(QString channelId);
std::unique_ptr<ServerStream<::marlune::MlsServerMessage>> streamMlsMessages(
    const std::vector<QString>& channelIds,
    ServerStream<::marlune::MlsServerMessage>::OnItem onItem,
    ServerStream<::marlune::MlsServerMessage>::OnDone onDone);

// User events (always from sequence 0).
std::unique_ptr<ServerStream<::marlune::UserEvent>> streamUserEvents(
    ServerStream<::marlune::UserEvent>::OnItem onItem,
    ServerStream<::marlune::UserEvent>::OnDone onDone);
