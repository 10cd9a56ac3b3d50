#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace marlune::models {

// Consumers switch on this order.
enum class CallInfoState { unspecified, ringing, accepted, declined, missed, ended, busy };

// One direct call on a direct-message channel.
struct CallInfo {
  QString id;
  QString channelId;
  QString callerId;
  QString callerName;
  QString calleeId;
  QString calleeName;
  CallInfoState state = CallInfoState::unspecified;
};

struct CallEventUpdate {
  CallInfo call;
};

// The call and the first voice server the reply offers.
struct InitiateCallResult {
  CallInfo call;
  QString voiceEndpoint;
  QString voiceToken;
  QByteArray voiceCertFingerprint;
};

// As InitiateCallResult; empty address and fingerprint when no voice server is offered.
struct AnswerCallResult {
  CallInfo call;
  QString voiceEndpoint;
  QString voiceToken;
  QByteArray voiceCertFingerprint;
};

struct CallHistoryEntry {
  QString callerId;
  QString callerName;
  QString calleeName;
  CallInfoState finalState = CallInfoState::unspecified;
  QDateTime startedAt;  // local, whole seconds
  qint64 durationSecs = 0;
};

struct CallHistoryPage {
  QList<CallHistoryEntry> entries;
  QString nextPageToken;  // empty on the last page
};

// Records asked for per history page.
inline constexpr int kCallHistoryPageSize = 50;

}  // namespace marlune::models
