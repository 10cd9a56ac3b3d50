/*
 * Exposes the shared invite state to QML through two models, one for listing and managing a
 * server's invites and one for previewing and joining. Both read the same notifier in the provider
 * container and listen to it, so an operation started through either model changes what both
 * report. Getters fall back to empty values without a container, while operations throw.
 * Operations go through the notifier, which updates the state; the listeners then emit changed,
 * and the Answer carries only the outcome. The server id must be set before load or create,
 * because each takes the id current at the call.
 */
#include "invite_qml_types.h"

#include "core/services/endpoints.h"
#include "core/state/answer.h"
#include "features/invite/state/invite_rules.h"
#include "features/invite/state/invite_state.h"
#include "features/servers/state/servers_state.h"

#include <QCoroTask>

#include <stdexcept>

namespace marlune {
namespace {

// Looks the notifier up when an operation runs, not when the model is built: container_ is a
// QPointer and may have become null in between.
InviteNotifier& invitesOf(state::ProviderContainer* container) {
  if (container == nullptr) {
    throw std::runtime_error("No signed-in session");
  }
  return container->read(inviteProvider);
}

// The pointer leads into the notifier's own state, so each getter fetches it afresh instead of
// keeping it across a state change.
const InviteState* stateOf(state::ProviderContainer* container) {
  return container != nullptr ? &container->read(inviteProvider).state() : nullptr;
}

}  // namespace

InvitesModel::InvitesModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    watch_ = container_->listen(inviteProvider, [this](const auto&, const auto&) { refresh(); });
  }
  // The listener reports later changes, so this call builds the rows from whatever state is
  // already there.
  refresh();
}

InvitesModel::~InvitesModel() = default;

// Changing the id does not load anything; the rows stay as they are until the invite state
// changes.
void InvitesModel::setServerId(const QString& id) {
  if (id == serverId_) return;
  serverId_ = id;
  emit serverIdChanged();
}

bool InvitesModel::isLoading() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->isLoading;
}

QString InvitesModel::error() const {
  const auto* s = stateOf(container_);
  return s != nullptr ? s->errorText() : QString();
}

bool InvitesModel::hasError() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->hasError();
}

bool InvitesModel::hasCreated() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->createdInvite.has_value();
}

QString InvitesModel::createdCode() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->createdInvite ? s->createdInvite->code : QString();
}

// The remaining time is measured at each read, but changed fires only with the state, so a binding
// does not count down by itself.
QString InvitesModel::createdDetails() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->createdInvite
             ? invite_rules::inviteDetails(*s->createdInvite, QDateTime::currentDateTime())
             : QString();
}

QStringList InvitesModel::maxUsesLabels() {
  QStringList out;
  for (const auto& c : invite_rules::maxUsesChoices()) out << c.label;
  return out;
}

QStringList InvitesModel::expiryLabels() {
  QStringList out;
  for (const auto& c : invite_rules::expiryChoices()) out << c.label;
  return out;
}

QString InvitesModel::linkFor(const QString& code) {
  return invite_rules::inviteLink(code, Endpoints::current().webHost());
}

void InvitesModel::refresh() {
  QList<InviteRow> rows;
  if (const auto* s = stateOf(container_)) {
    // One timestamp serves all rows, so a row's label, tint and inactive flag cannot disagree
    // around the moment of expiry.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& invite : s->invites) {
      InviteRow row;
      row.code = invite.code;
      row.usesLabel = invite_rules::usesLabel(invite);
      row.usesTint = invite_rules::tintName(invite_rules::usesTint(invite));
      row.expiryLabel = invite_rules::expiryLabel(invite, now);
      row.expiryTint = invite_rules::tintName(invite_rules::expiryTint(invite, now));
      row.inactive = invite_rules::inactive(invite, now);
      rows << row;
    }
  }
  // The rows are replaced before the signal, because count reads rows_ when bindings re-evaluate.
  rows_.setRows(std::move(rows));
  emit changed();
}

Answer* InvitesModel::load() {
  // Captured by value so that a later setServerId cannot redirect this request.
  const QString serverId = serverId_;
  return Answer::run(
      this, [this, serverId] { return invitesOf(container_).loadServerInvites(serverId); });
}

Answer* InvitesModel::create(int maxUsesIndex, int expiryIndex) {
  const auto& uses = invite_rules::maxUsesChoices();
  const auto& expiry = invite_rules::expiryChoices();
  // An index outside the list means no limit, the same as "Unlimited": index 2 sends 5, while -1
  // sends nothing. The expiry below follows the same rule.
  const std::optional<int> maxUses =
      maxUsesIndex >= 0 && maxUsesIndex < uses.size() ? uses[maxUsesIndex].maxUses : std::nullopt;
  const std::optional<qint64> seconds =
      expiryIndex >= 0 && expiryIndex < expiry.size() ? expiry[expiryIndex].seconds : std::nullopt;
  const QString serverId = serverId_;
  return Answer::run(
      this,
      [this, serverId, maxUses, seconds] {
        // The notifier takes the seconds before the use limit, the reverse of this method's own
        // parameters. Both are optional integers that convert into each other, so a swap could go
        // unnoticed by the compiler.
        return invitesOf(container_).createInvite(serverId, seconds, maxUses);
      },
      [](const std::optional<models::InviteInfo>& invite) { return QVariant(invite.has_value()); });
}

Answer* InvitesModel::remove(const QString& code) {
  return Answer::run(
      this, [this, code] { return invitesOf(container_).deleteInvite(code); },
      [](bool done) { return QVariant(done); });
}

InviteJoinModel::InviteJoinModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    // This model keeps no rows of its own; its getters read the state directly, so passing the
    // signal on is enough.
    watch_ =
        container_->listen(inviteProvider, [this](const auto&, const auto&) { emit changed(); });
  }
}

InviteJoinModel::~InviteJoinModel() = default;

bool InviteJoinModel::isLoading() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->isLoading;
}

QString InviteJoinModel::error() const {
  const auto* s = stateOf(container_);
  return s != nullptr ? s->errorText() : QString();
}

bool InviteJoinModel::hasError() const {
  const auto* s = stateOf(container_);
  return s != nullptr && s->hasError();
}

// Returns a copy, so callers do not depend on a preview that a later operation resets.
std::optional<models::ServerInfo> InviteJoinModel::previewServer() const {
  const auto* s = stateOf(container_);
  if (s == nullptr || !s->previewInvite) return std::nullopt;
  return s->previewInvite->server;
}

bool InviteJoinModel::hasPreview() const {
  return previewServer().has_value();
}

QString InviteJoinModel::serverName() const {
  const auto server = previewServer();
  return server ? server->name : QString();
}

QString InviteJoinModel::serverDescription() const {
  const auto server = previewServer();
  return server ? server->description : QString();
}

QString InviteJoinModel::serverIconUrl() const {
  const auto server = previewServer();
  return server ? server->iconUrl.value_or(QString()) : QString();
}

QString InviteJoinModel::memberText() const {
  const auto server = previewServer();
  // Without a preview this reads "0 members", so hasPreview is what tells an absent server from an
  // empty one.
  return QString::number(server ? server->memberCount : 0) + QStringLiteral(" members");
}

QString InviteJoinModel::initial() const {
  const QString name = serverName();
  return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QString InviteJoinModel::codeFor(const QString& text) {
  return invite_rules::codeFromText(text, Endpoints::current().webHost());
}

// The code is taken by value, as the coroutine's frame must own it while suspended.
QCoro::Task<bool> InviteJoinModel::previewCode(QString code) {
  // QCoro tasks are move-only and guard receives this one as an lvalue, so the named local has to
  // stay alive until the await ends.
  auto call = invitesOf(container_).previewInvite(code);
  const auto invite = co_await tasks_.guard(call);
  co_return invite.has_value();
}

QCoro::Task<bool> InviteJoinModel::joinCode(QString code) {
  auto call = invitesOf(container_).joinByInvite(code);
  const auto server = co_await tasks_.guard(call);
  // The container is tested again because it may have gone away during the await. A missing server
  // means the join failed, and the notifier has already put the error text in the state.
  if (!server || !container_) co_return false;
  ServersNotifier& servers = container_->read(serversProvider);
  // Added first, so that the id being selected is already in the server list.
  servers.addServer(*server);
  servers.selectServer(server->id);
  co_return true;
}

Answer* InviteJoinModel::preview(const QString& text) {
  // Blank input answers false without touching the state, so an earlier preview or error stays
  // visible.
  if (text.trimmed().isEmpty()) {
    return Answer::now(this, [] { return false; });
  }
  const QString code = codeFor(text);
  return Answer::run(
      this, [this, code] { return previewCode(code); }, [](bool ok) { return QVariant(ok); });
}

Answer* InviteJoinModel::join(const QString& text) {
  const QString code = codeFor(text);
  return Answer::run(
      this, [this, code] { return joinCode(code); }, [](bool ok) { return QVariant(ok); });
}

// Does nothing without a container, unlike the operations, which throw. Each clear is a state
// change of its own.
void InviteJoinModel::goBack() {
  if (!container_) return;
  InviteNotifier& invites = container_->read(inviteProvider);
  invites.clearPreview();
  invites.clearError();
}

}  // namespace marlune
