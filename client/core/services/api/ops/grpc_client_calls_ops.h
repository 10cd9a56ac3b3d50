// Included inside GrpcClient's class body (public section). Direct calls.

// Takes the first offered voice server; fails with ApiStateError when none is offered.
QCoro::Task<models::InitiateCallResult> initiateCall(QString channelId);
// Answers or declines; without a voice server the address and fingerprint are empty.
QCoro::Task<models::AnswerCallResult> answerCall(QString callId, bool accept);
QCoro::Task<> endCall(QString callId);
// Nothing when no call is in progress.
QCoro::Task<std::optional<models::CallInfo>> getActiveCall();
// Bearer when opened, never refreshed or retried.
std::unique_ptr<IncomingCallStream> streamIncomingCalls(
    std::function<void(const models::CallEventUpdate&)> onCall, IncomingCallStream::OnDone onDone);
// 50 records of every channel from `pageToken` ("" for the first page).
QCoro::Task<models::CallHistoryPage> listCallHistory(QString pageToken);
