/*
 * Connects the moderation menu and the report dialog in QML to the API client. The menu model
 * recomputes its rows when its ids, the signed-in user or the channels state change, and leaves
 * the decision itself to moderationMenuRows. Its actions and the report each hand a lambda to
 * Answer::run, and the client and server are looked up inside that lambda rather than when the
 * menu is built. The static lists repackage the options of the rules as maps that QML can read.
 */
#include "features/moderation/presentation/moderation_qml.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/moderation/presentation/moderation_rules.h"

#include "marlune/moderation.pb.h"

#include <QVariantMap>

#include <stdexcept>

namespace marlune {
namespace {

// The client, read once when the operation starts.
api::GrpcClient& clientOf(state::ProviderContainer* container) {
  // The models hold the container through a QPointer, which turns null once the container is
  // destroyed, so this is tested for each operation.
  if (container == nullptr) {
    throw std::runtime_error("Not signed in");
  }
  return container->read(grpcClientProvider);
}

}  // namespace

ModerationMenuModel::ModerationMenuModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Without a container there is nothing to listen to, and the rows stay empty.
  if (container_) {
    user_ =
        container_->listen(currentUserProvider, [this](const auto&, const auto&) { refresh(); });
    channels_ =
        container_->listen(channelsStateProvider, [this](const auto&, const auto&) { refresh(); });
  }
}

ModerationMenuModel::~ModerationMenuModel() = default;

void ModerationMenuModel::setUserId(const QString& userId) {
  if (userId != userId_) {
    userId_ = userId;
    emit inputsChanged();
    refresh();
  }
}

void ModerationMenuModel::setChannelId(const QString& channelId) {
  if (channelId != channelId_) {
    channelId_ = channelId;
    emit inputsChanged();
    refresh();
  }
}

void ModerationMenuModel::refresh() {
  QStringList next;
  if (container_) {
    next =
        moderationMenuRows(container_->read(currentUserProvider).state(), userId_,
                           container_->read(channelsStateProvider).state().channelById(channelId_));
  }
  // The channels state can change without touching this menu; comparing first keeps the view from
  // rebuilding for equal rows.
  if (next != rows_) {
    rows_ = std::move(next);
    emit rowsChanged();
  }
}

QString ModerationMenuModel::serverIdNow() const {
  const auto serverId =
      container_ ? moderationServerId(
                       container_->read(channelsStateProvider).state().channelById(channelId_))
                 : std::nullopt;
  // Uses the same rule that decides whether the menu shows "mute", "kick" and "ban", so a channel
  // without those rows ends here before a request is made.
  if (!serverId) {
    throw std::runtime_error("This channel belongs to no server");
  }
  return *serverId;
}

Answer* ModerationMenuModel::kick(const QString& reason) {
  // The reason is copied into the lambda, while userId_ and the server are read from the model
  // when the lambda runs.
  return Answer::run(this, [this, reason] {
    return clientOf(container_).kickMember(serverIdNow(), userId_, reason);
  });
}

Answer* ModerationMenuModel::ban(const QString& reason) {
  return Answer::run(this, [this, reason] {
    return clientOf(container_).banMember(serverIdNow(), userId_, reason);
  });
}

Answer* ModerationMenuModel::mute(const QString& reason, double durationSeconds) {
  // The dialog's -1 for "Permanent" becomes no duration at all, while 3600 is sent as 3600. Zero
  // is not negative and is sent as a duration of 0.
  const std::optional<qint64> duration =
      durationSeconds < 0 ? std::nullopt : std::optional<qint64>(qRound64(durationSeconds));
  return Answer::run(this, [this, reason, duration] {
    return clientOf(container_).muteMember(serverIdNow(), userId_, reason, duration);
  });
}

Answer* ModerationMenuModel::changeRole(int role) {
  return Answer::run(this, [this, role] {
    // Names no server because the role is account-wide, so this also works from a direct message,
    // where serverIdNow would throw.
    return clientOf(container_).setUserRole(userId_, models::userRoleFromIndex(role));
  });
}

QVariantList ModerationMenuModel::muteDurations() {
  QVariantList out;
  for (const auto& o : muteDurationOptions()) {
    // The seconds go out as a double, the number type of QML, and can be passed back to mute
    // unchanged.
    out << QVariantMap{{QStringLiteral("label"), o.label},
                       {QStringLiteral("seconds"), static_cast<double>(o.seconds)}};
  }
  return out;
}

QVariantList ModerationMenuModel::roleChoices() {
  QVariantList out;
  // The qualifier is needed: inside the class the plain name finds this member instead of the list
  // in the rules. The maps leave out the role itself, so a choice is known by its position, which
  // matches the numbers of changeRole: 0 user, 1 moderator, 2 admin.
  for (const auto& c : marlune::roleChoices()) {
    out << QVariantMap{{QStringLiteral("title"), c.title},
                       {QStringLiteral("explanation"), c.explanation}};
  }
  return out;
}

ReportSender::ReportSender(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

QVariantList ReportSender::reasons() {
  QVariantList out;
  for (const auto& r : reportReasonOptions()) {
    out << QVariantMap{{QStringLiteral("label"), r.label},
                       {QStringLiteral("explanation"), r.explanation},
                       {QStringLiteral("reason"), r.wireValue}};
  }
  return out;
}

int ReportSender::detailsLimit() {
  return kReportDetailsMax;
}

Answer* ReportSender::submit(const QString& reportedUserId, int reason, const QString& details,
                             const QString& messageId, const QString& channelId,
                             const QString& snapshot, const QStringList& attachmentFileIds) {
  // The details are trimmed while the lambda is built, so text of spaces alone is sent as an empty
  // description.
  return Answer::run(
      this,
      [this, reportedUserId, reason, description = details.trimmed(), messageId, channelId,
       snapshot, attachmentFileIds] {
        // The number comes from QML as a plain int, so its range is checked before the cast to the
        // enum below.
        if (reason < ::marlune::REPORT_REASON_SPAM || reason > ::marlune::REPORT_REASON_OTHER) {
          throw std::runtime_error("Choose a reason");
        }
        // Empty text becomes an absent value, which lets a report about a user go without a
        // message, channel or snapshot.
        const auto given = [](const QString& text) {
          return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        return clientOf(container_)
            .submitReport(reportedUserId, static_cast<::marlune::ReportReason>(reason), description,
                          given(messageId), given(channelId), given(snapshot), attachmentFileIds);
      },
      [](const QString& id) { return QVariant(id); });
}

}  // namespace marlune
