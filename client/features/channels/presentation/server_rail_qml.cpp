/*
 * Gives QML access to the server rail's rules, two live values and the coach marks flag. RailForms
 * is stateless: it converts between QML's types (ints, strings, variants) and those of the `rail`
 * functions, which make the decisions. ServerMentionCountRef and CurrentUserMoodRef follow
 * whichever notifier their ProviderRef currently resolves to, and keep a copy of its value so that
 * they signal real changes only. CoachmarksModel reads its flag from the settings once and writes
 * it on dismissal.
 */
#include "features/channels/presentation/server_rail_qml.h"

#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_views.h"
#include "features/channels/state/server_rail_rules.h"
#include "features/servers/state/server_organization_state.h"
#include "shared/utils/initials.h"

#include <QTimer>

namespace marlune {

bool RailForms::gapAccepts(const QStringList& sectionServerIds, const QString& payload) {
  return rail::gapAccepts(sectionServerIds, payload);
}

bool RailForms::folderAccepts(const QStringList& memberServerIds, const QString& payload) {
  return rail::folderAccepts(memberServerIds, payload);
}

bool RailForms::serverAccepts(const QString& serverId, const QString& payload) {
  return rail::serverAccepts(serverId, payload);
}

int RailForms::dropOntoServer(const ServerOrganizationState& organization, const QString& dragged,
                              const QString& target) {
  // The kind goes out as a plain number that QML compares with `Drop`, so the two must keep the
  // same numbering.
  return rail::dropOntoServer(organization, dragged, target).kind;
}

QString RailForms::dropFolderId(const ServerOrganizationState& organization,
                                const QString& target) {
  // Depends on the target alone. It is "" when the target is in no folder, so the caller should
  // look at dropOntoServer's answer first.
  return folderOf(organization, target);
}

QVariant RailForms::folderName(const QString& text) {
  const auto name = rail::folderNameFrom(text);
  // A null pointer inside the variant reaches QML as null; an invalid QVariant would arrive as
  // undefined.
  return name ? QVariant(*name) : QVariant::fromValue(nullptr);
}

int RailForms::shownMentionCount(int count, const QString& mood) {
  return static_cast<int>(rail::shownMentionCount(count, rail::moodFromName(mood)));
}

QString RailForms::mentionBadgeText(int count) {
  return rail::mentionBadgeText(count);
}

QStringList RailForms::miniGridCells(const QStringList& serverIds) {
  return rail::miniGridCells(serverIds);
}

namespace {
// The map keys are the names QML reads from each entry, so renaming one here means changing the
// QML that uses it.
QVariantList menuOf(const QList<rail::RailMenuEntry>& entries) {
  QVariantList out;
  for (const auto& entry : entries) {
    out.append(QVariantMap{{QStringLiteral("label"), entry.label},
                           {QStringLiteral("icon"), entry.icon},
                           {QStringLiteral("action"), entry.action},
                           {QStringLiteral("destructive"), entry.destructive}});
  }
  return out;
}
}  // namespace

QVariantList RailForms::serverMenu(const ServerOrganizationState& organization,
                                   const QString& serverId) {
  return menuOf(rail::serverMenuEntries(organization, serverId));
}

QVariantList RailForms::folderMenu() {
  return menuOf(rail::folderMenuEntries());
}

QString RailForms::folderOf(const ServerOrganizationState& organization, const QString& serverId) {
  const auto folder = organization.folderOf(serverId);
  return folder ? folder->id : QString();
}

int RailForms::railContent(bool isLoading, bool hasError, bool serversEmpty) {
  return static_cast<int>(rail::mobileRailContent(isLoading, hasError, serversEmpty));
}

int RailForms::cryptoBanner(bool isReady, bool hasError, const QString& error,
                            bool requiresKeyRecovery) {
  // The flag, not the text, decides whether there is an error: hasError with an empty `error`
  // still passes a value, and a text without the flag is dropped.
  return static_cast<int>(rail::cryptoBannerFor(
      isReady, hasError ? std::optional<QString>(error) : std::nullopt, requiresKeyRecovery));
}

QString RailForms::cryptoBannerText(int banner, const QString& error) {
  // The cast does not check its range; `banner` has to be a number that cryptoBanner returned.
  return rail::cryptoBannerText(static_cast<rail::CryptoBanner>(banner), error);
}

bool RailForms::cryptoBannerOffersUnlock(int banner) {
  return rail::cryptoBannerOffersUnlock(static_cast<rail::CryptoBanner>(banner));
}

QString RailForms::memberCountText(int memberCount) {
  return rail::memberCountText(memberCount);
}

QString RailForms::initial(const QString& name) {
  return avatarInitial(name, QStringLiteral("?"));
}

QString RailForms::grapheme(const QString& name) {
  return avatarLetter(name);
}

// These names are also the input for statusLabel and statusColor, which parse them through
// statusFromName. A name changed here must change there too.
QStringList RailForms::statuses() {
  return {QStringLiteral("online"), QStringLiteral("away"), QStringLiteral("busy"),
          QStringLiteral("offline")};
}

// Leaves out "none", the value CurrentUserMoodRef reports when there is no mood notifier.
QStringList RailForms::moods() {
  return {QStringLiteral("happy"), QStringLiteral("focused"), QStringLiteral("deeplyFocused")};
}

QString RailForms::statusLabel(const QString& status) {
  return rail::statusLabel(rail::statusFromName(status));
}

QColor RailForms::statusColor(const QString& status) {
  return QColor(rail::statusColor(rail::statusFromName(status)));
}

QString RailForms::moodDefaultLabel(const QString& mood) {
  return rail::moodDefaultLabel(rail::moodFromName(mood));
}

QString RailForms::moodIcon(const QString& mood) {
  return rail::moodIcon(rail::moodFromName(mood));
}

QString RailForms::moodShownLabel(const QString& mood, const QString& moodLabel) {
  return rail::moodShownLabel(rail::moodFromName(mood), moodLabel);
}

QString RailForms::tagCopyText(const QString& username, const QString& discriminator) {
  return rail::tagCopyText(username, discriminator);
}

ServerMentionCountRef::ServerMentionCountRef(QObject* parent) : ProviderRef(parent) {
  // Connected before setName, so that an object change caused by the name is not missed. The
  // server id arrives later as the key.
  connect(this, &ProviderRef::objectChanged, this, &ServerMentionCountRef::follow);
  setName(serverMentionCountProvider.name());
}

void ServerMentionCountRef::follow() {
  // Drops the notifier followed until now; otherwise its changes would still trigger read() after
  // the key has moved to another server.
  disconnect(connection_);
  if (auto* notifier = qobject_cast<state::NotifierBase*>(object())) {
    connection_ =
        connect(notifier, &state::NotifierBase::changed, this, &ServerMentionCountRef::read);
  }
  // Reads at once, since the new object may already hold a value and need not signal again. With
  // no object this brings the count back to 0.
  read();
}

void ServerMentionCountRef::read() {
  // A class template cannot carry Q_OBJECT, so qobject_cast cannot name this type and dynamic_cast
  // does the check. A null object or another type counts as 0.
  const auto* selector = dynamic_cast<ChannelsSelector<qint64>*>(object());
  const int next = selector != nullptr ? static_cast<int>(selector->state()) : 0;
  if (next != count_) {
    count_ = next;
    emit countChanged();
  }
}

CurrentUserMoodRef::CurrentUserMoodRef(QObject* parent) : ProviderRef(parent) {
  connect(this, &ProviderRef::objectChanged, this, &CurrentUserMoodRef::follow);
  setName(currentUserMoodProvider.name());
}

void CurrentUserMoodRef::follow() {
  disconnect(connection_);
  if (auto* notifier = qobject_cast<state::NotifierBase*>(object())) {
    connection_ = connect(notifier, &state::NotifierBase::changed, this, &CurrentUserMoodRef::read);
  }
  read();
}

void CurrentUserMoodRef::read() {
  const auto* notifier = qobject_cast<CurrentUserMoodNotifier*>(object());
  // Falls back to "none", the same value mood_ starts with, so a missing notifier at start emits
  // no signal.
  const QString next = notifier != nullptr ? notifier->moodName() : QStringLiteral("none");
  if (next != mood_) {
    mood_ = next;
    emit moodChanged();
  }
}

CoachmarksModel::CoachmarksModel(QObject* parent) : QObject(parent) {
  // `this` is the timer's context object, so the call is dropped if the model is destroyed before
  // the event loop gets to it.
  QTimer::singleShot(0, this, &CoachmarksModel::load);
}

void CoachmarksModel::load() {
  state::ProviderContainer* container = state::ProvidersQml::container();
  // The state can already be known here: if dismiss() runs before this turn, it sets Dismissed,
  // and reading an older stored value must not bring the marks back.
  if (container == nullptr || state_ != Unknown) {
    return;
  }
  // A flag that was never stored reads as false, so a first run ends in NotDismissed.
  const bool dismissed = container->read(settingsStoreProvider).getBool(kDismissedKey, false);
  set(dismissed ? Dismissed : NotDismissed);
}

void CoachmarksModel::dismiss() {
  set(Dismissed);
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr) {
    return;
  }
  // A failed write is only logged. The state is already Dismissed, so the marks stay hidden for
  // this model, but a later one reads the stored value again.
  try {
    container->read(settingsStoreProvider).setBool(kDismissedKey, true);
  } catch (const SettingsWriteError& e) {
    log(QStringLiteral("Failed to store the dismissed coach marks: ") + QString::fromUtf8(e.what()),
        QStringLiteral("FirstRunHero"), {.level = LogLevels::kWarning});
  }
}

void CoachmarksModel::set(Flag flag) {
  if (flag != state_) {
    state_ = flag;
    emit stateChanged();
  }
}

}  // namespace marlune
