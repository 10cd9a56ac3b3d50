#include "invite_qml_types.h"

#include "features/invite/state/invite_state.h"

#include <QCoroTask>

#include <stdexcept>

namespace marlune {
namespace {

QCoro::Task<QString> joinAndSelect(QString code, QPointer<ServersNotifier> servers) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr) {
    throw std::runtime_error("No signed-in session");
  }
  InviteNotifier& invites = container->read(inviteProvider);
  QPointer<InviteNotifier> alive(&invites);
  std::optional<models::ServerInfo> server = co_await invites.joinByInvite(code);
  if (!server) {
    throw std::runtime_error(
        (alive ? alive->state().errorText() : QStringLiteral("Failed to join server"))
            .toStdString());
  }
  if (servers) {
    servers->addServer(*server);
    servers->selectServer(server->id);
  }
  co_return server->id;
}

}  // namespace

Answer* InviteJoin::join(const QString& code) {
  const QString trimmed = code.trimmed();
  if (trimmed.isEmpty()) {
    return Answer::now(this, [] { throw std::invalid_argument("Enter an invite code"); });
  }
  QPointer<ServersNotifier> servers = servers_;
  return Answer::run(
      this, [trimmed, servers] { return joinAndSelect(trimmed, servers); },
      [](const QString& id) { return QVariant(id); });
}

}  // namespace marlune
