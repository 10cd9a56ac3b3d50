/*
 * Carries out the invite and the call that a profile or user menu offers. Both first settle on a
 * direct message channel, the known one or one requested from the server, and then either send an
 * encrypted link there or start a voice call in it. Awaits go through the caller's TaskScope,
 * whose TaskCancelled is passed on, while expected failures become outcome values with text to
 * show.
 */
#include "features/profile/state/profile_actions.h"

#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"
#include "features/calls/state/call_join.h"
#include "features/calls/state/call_notifier.h"

#include <QUuid>

#include <stdexcept>

namespace marlune {
namespace {

const QString kProfileActionsTag = QStringLiteral("ProfileActions");

QByteArray bytesOf(const Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

}  // namespace

// All trailing slashes go, so a base of "site//" and the code "abc" give "site/invite/abc".
QString inviteLink(const QString& webUrl, const QString& code) {
  QString base = webUrl;
  while (base.endsWith(QLatin1Char('/'))) {
    base.chop(1);
  }
  return base + QStringLiteral("/invite/") + code;
}

// Equal ids are refused first: otherwise me and other would both match the same entry, and a
// channel of me and a stranger would pass.
bool isDmOfTwo(const models::ChannelInfo& channel, const QString& me, const QString& other) {
  if (me == other || channel.members.size() != 2) {
    return false;
  }
  return channel.members.contains(me) && channel.members.contains(other);
}

// A known id is returned as it is, without a request and without touching the channels state.
QCoro::Task<QString> dmChannelFor(ProfileActionServices s, QString userId,
                                  QString knownDmChannelId) {
  if (!knownDmChannelId.isEmpty()) {
    co_return knownDmChannelId;
  }
  auto call = s.client->createDmChannel(userId);
  models::ChannelInfo channel = co_await s.scope->guard(call);
  // Copied out before the channel is moved into addChannel.
  const QString id = channel.id;
  if (s.addChannel) {
    auto adding = s.addChannel(std::move(channel));
    co_await s.scope->guard(adding);
  }
  co_return id;
}

QCoro::Task<ProfileInviteOutcome> sendInviteToServer(ProfileActionServices s, QString serverId,
                                                     QString serverName, QString userId,
                                                     QString username, QString knownDmChannelId) {
  // Leaves durationMs at 0, the snack bar's own time; only the outcome for unavailable keys below
  // asks for the longer one.
  const auto failed = [](const QString& why) {
    return ProfileInviteOutcome{false, QStringLiteral("Could not send invite: ") + why};
  };
  try {
    auto creating = s.client->createInvite(serverId, 1, 86400);
    const models::InviteInfo invite = co_await s.scope->guard(creating);

    // Stays empty when the known id is not found in the state. The invite can then still go out
    // with an existing key, but no key is set up, because the members can't be checked.
    std::optional<models::ChannelInfo> channel;
    if (!knownDmChannelId.isEmpty() && s.channelById) {
      channel = s.channelById(knownDmChannelId);
    }
    if (knownDmChannelId.isEmpty()) {
      auto call = s.client->createDmChannel(userId);
      channel = co_await s.scope->guard(call);
      if (s.addChannel) {
        auto adding = s.addChannel(*channel);
        co_await s.scope->guard(adding);
      }
    }
    const QString channelId = channel ? channel->id : knownDmChannelId;
    const QString link = inviteLink(s.webUrl, invite.code);

    // The first attempt uses whatever key is already there. Key setup, with its member check, is
    // reached only when this yields no payload.
    std::optional<EncryptedPayload> payload = s.encrypt ? s.encrypt(channelId, link) : std::nullopt;
    if (!payload) {
      // A key is made or rotated only for the two people's own direct message.
      if (!s.myUserId || !channel || !isDmOfTwo(*channel, *s.myUserId, userId)) {
        log(QStringLiteral("Not setting up E2E keys for invite DM ") + channelId +
                QStringLiteral(": its members are not the two users"),
            kProfileActionsTag, {.level = LogLevels::kWarning});
        co_return failed(QStringLiteral("The direct message is not between you and ") + username);
      }
      if (s.fetchOrCreateChannelKeys) {
        // A failed setup is logged and not returned, because the second encrypt below decides the
        // result. Cancellation must still escape, hence its own handler ahead of the general one.
        try {
          auto keys = s.fetchOrCreateChannelKeys(
              channelId, std::vector<QString>(channel->members.begin(), channel->members.end()));
          co_await s.scope->guard(keys);
        } catch (const TaskCancelled&) {
          throw;
        } catch (...) {
          log(QStringLiteral("E2E key setup failed for invite DM ") + channelId, kProfileActionsTag,
              {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
        }
      }
      payload = s.encrypt ? s.encrypt(channelId, link) : std::nullopt;
      if (!payload) {
        co_return ProfileInviteOutcome{false, QStringLiteral("E2E keys unavailable — try again."),
                                       kProfileSnackLongMs};
      }
    }

    api::SendMessageOptions options;
    options.encryptedContent = bytesOf(payload->ciphertext);
    options.nonce = bytesOf(payload->nonce);
    options.senderKeyVersion = static_cast<int>(payload->keyVersion);
    // The text argument is empty; the link travels as ciphertext in the options, along with the
    // nonce and key version that came from the same payload.
    auto sending = s.client->sendMessage(channelId, QString(),
                                         QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         std::move(options));
    co_await s.scope->guard(sending);
    co_return ProfileInviteOutcome{
        true, QStringLiteral("Invite to ") + serverName + QStringLiteral(" sent to ") + username};
  } catch (const TaskCancelled&) {
    // Without this handler the general one would report a cancelled task as a failed invite.
    throw;
  } catch (...) {
    co_return failed(errorText(std::current_exception()));
  }
}

QCoro::Task<ProfileCallOutcome> callUser(ProfileActionServices s, voice::VoiceJoinServices voice,
                                         calls::CallNotifier* calls,
                                         std::function<void(const QString&)> select, QString userId,
                                         QString username, QString knownDmChannelId) {
  using Kind = ProfileCallOutcome::Kind;
  // A default outcome has the kind skipped.
  if (!s.myUserId || calls == nullptr) {
    co_return ProfileCallOutcome{};
  }
  QString channelId;
  try {
    // s is passed as a copy, since its scope and myUserId are needed again after this await.
    auto dm = dmChannelFor(s, userId, knownDmChannelId);
    channelId = co_await s.scope->guard(dm);
    if (select) {
      select(channelId);
    }
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    // Covers getting the channel and selecting it; the call itself starts outside this try block.
    co_return ProfileCallOutcome{Kind::channelFailed, errorText(std::current_exception())};
  }
  auto start =
      calls::startDmVoiceCall(std::move(voice), calls, channelId, username, {*s.myUserId, userId});
  const calls::DmCallOutcome outcome = co_await s.scope->guard(start);
  // started is tested before voiceOffered, so a refused call is reported as refused even if no
  // voice was offered either.
  if (!outcome.started) {
    co_return ProfileCallOutcome{Kind::refused, outcome.text};
  }
  if (!outcome.voiceOffered) {
    co_return ProfileCallOutcome{Kind::startedNoVoice, QString()};
  }
  co_return ProfileCallOutcome{Kind::calling, outcome.text};
}

}  // namespace marlune
