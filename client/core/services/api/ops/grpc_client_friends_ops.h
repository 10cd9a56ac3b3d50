// Included inside GrpcClient's class body (public section). Friends, presence and profiles.

// ----- FriendService -----
QCoro::Task<QList<models::FriendInfo>> listFriends();
// Incoming and outgoing together.
QCoro::Task<QList<models::FriendRequest>> listFriendRequests();
QCoro::Task<models::FriendRequest> sendFriendRequest(QString toUserId);
QCoro::Task<> respondFriendRequest(QString requestId, bool accept);
QCoro::Task<> cancelFriendRequest(QString requestId);
QCoro::Task<> removeFriend(QString friendId);
QCoro::Task<> blockUser(QString userId);
// An unknown tag fails with status 5 (not found).
QCoro::Task<models::FriendInfo> lookupUserByTag(QString username, QString discriminator);
QCoro::Task<> setCloseFriend(QString friendId, bool isClose);
// Bearer when opened, never refreshed or retried.
std::unique_ptr<FriendEventStream> streamFriendEvents(
    std::function<void(const models::FriendEventUpdate&)> onEvent,
    FriendEventStream::OnDone onDone);

// ----- PresenceService -----
// Bearer when opened, never refreshed or retried.
std::unique_ptr<PresenceStream> subscribeToPresence(
    std::function<void(const models::PresenceUpdate&)> onUpdate, PresenceStream::OnDone onDone);
// The reply's success; any failure gives false.
QCoro::Task<bool> sendHeartbeat();
// Without an activity the user's activity is cleared.
QCoro::Task<> setGameActivity(std::optional<::marlune::GameActivity> gameActivity);

// ----- AuthService: own status and mood, others' profiles -----
QCoro::Task<> updateStatus(models::UserStatus status);
// The label, or "" when absent.
QCoro::Task<> setMood(models::Mood mood, std::optional<QString> label = std::nullopt);
QCoro::Task<models::UserProfileData> getUserProfile(QString userId);
