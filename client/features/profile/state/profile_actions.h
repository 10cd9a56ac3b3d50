#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/services/crypto/crypto_service.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace marlune::api {
class GrpcClient;
}

namespace marlune::calls {
class CallNotifier;
}

namespace marlune::voice {
struct VoiceJoinServices;
}

namespace marlune {

// What the profile actions read; every await is guarded by `scope`.
struct ProfileActionServices {
  api::GrpcClient* client = nullptr;
  const TaskScope* scope = nullptr;
  std::optional<QString> myUserId;
  std::function<std::optional<models::ChannelInfo>(const QString& channelId)> channelById;
  std::function<QCoro::Task<>(models::ChannelInfo)> addChannel;
  std::function<std::optional<EncryptedPayload>(const QString& channelId, const QString& text)>
      encrypt;
  std::function<QCoro::Task<>(QString channelId, std::vector<QString> memberIds)>
      fetchOrCreateChannelKeys;
  QString webUrl;  // the product's web site, for invite links
};

// The invite link: the web site, "/invite/" and the code.
QString inviteLink(const QString& webUrl, const QString& code);

// Whether a direct message's members are exactly `me` and `other`.
bool isDmOfTwo(const models::ChannelInfo& channel, const QString& me, const QString& other);

// The outcome of an invite: the snack bar's text and, for a failure, how long it shows.
struct ProfileInviteOutcome {
  bool sent = false;
  QString text;
  int durationMs = 0;  // 0: the snack bar's own
};
inline constexpr int kProfileSnackLongMs = 4000;

// Sends the user a one-use, one-day invite to the server as an encrypted
// link in their direct message (the known one, else one created and added).
// The channel must be the signed-in user's and the invited user's alone
// before a key is made for it. Never throws, except TaskCancelled.
QCoro::Task<ProfileInviteOutcome> sendInviteToServer(ProfileActionServices services,
                                                     QString serverId, QString serverName,
                                                     QString userId, QString username,
                                                     QString knownDmChannelId);

// The direct message with the user: the known channel, else the server's
// (existing or new), added to the channels state. Throws the failure.
QCoro::Task<QString> dmChannelFor(ProfileActionServices services, QString userId,
                                  QString knownDmChannelId);

// The outcome of a call from a profile or a user menu.
struct ProfileCallOutcome {
  enum class Kind {
    skipped,         // nobody is signed in: nothing to show
    channelFailed,   // the direct message could not be had: `text` is the error
    refused,         // the server did not start the call: `text` is the call state's error or ""
    startedNoVoice,  // started, but the answer named no voice connection
    calling,         // started and the voice join ran: `text` is "Calling <name>..."
  };
  Kind kind = Kind::skipped;
  QString text;
};

// Calls the user: the direct message (known or created), selected through
// `select`, then the call with its voice join as "Calling <name>...".
QCoro::Task<ProfileCallOutcome> callUser(ProfileActionServices services,
                                         voice::VoiceJoinServices voice, calls::CallNotifier* calls,
                                         std::function<void(const QString&)> select, QString userId,
                                         QString username, QString knownDmChannelId);

}  // namespace marlune
