// Included inside GrpcClient's class body (public section). Voice join and voice signaling.

// The video engine's report for voice joins; set by the voice session once the
// engine is loaded and initialised. Unset or returning nothing: joins carry no
// codec capabilities.
std::function<std::optional<VideoEngineReport>()> videoEngineReport;

// Asks to join a voice channel and chooses one of the offered voice servers:
// the only one, or the fastest by a UDP probe (onSelectingServer runs before
// probing). onServerSelected gets the chosen server. Fails with ApiStateError
// when none is offered.
QCoro::Task<models::JoinChannelResult> joinChannel(
    QString channelId, std::function<void(const ::marlune::SfuEndpoint&)> onServerSelected,
    std::function<void()> onSelectingServer = {},
    std::optional<QString> preferredRegion = std::nullopt);
// The game activity is sent only when given.
QCoro::Task<> updateVoiceState(QString channelId, OwnVoiceState state,
                               std::optional<::marlune::GameActivity> gameActivity = std::nullopt);
// Wire items, unconverted; bearer when opened, never refreshed or retried.
std::unique_ptr<VoiceEventStream> streamVoiceEvents(QString channelId,
                                                    VoiceEventStream::OnItem onEvent,
                                                    VoiceEventStream::OnDone onDone);
std::unique_ptr<VoiceKickStream> streamVoiceKicks(VoiceKickStream::OnItem onKick,
                                                  VoiceKickStream::OnDone onDone);
QCoro::Task<> updateStreamSubscriptions(QStringList allowedSenderUserIds, QString channelId);
QCoro::Task<> requestKeyframe(QString channelId, QString targetUserId);
QCoro::Task<::marlune::GetConnectionQualityResponse> getConnectionQuality(QString channelId);
QCoro::Task<ServerVoiceStates> listServerVoiceStates(QString serverId);
