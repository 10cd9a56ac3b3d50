/*
 * Gives the rest of the client its incoming links. The constructor picks the start link from the
 * arguments, while links from later starts arrive through the handoff object, whose callback calls
 * deliver to pass them to listeners. Parsing is left to the helpers in invite_link.h.
 */
#include "core/services/desktop/deep_link_service.h"

#include "core/services/desktop/invite_link.h"
#include "core/services/desktop/link_handoff.h"
#include "core/services/endpoints.h"

#include <QCoreApplication>

namespace marlune {

DeepLinkService::DeepLinkService(const QStringList& arguments)
    : initial_(linkFromArguments(arguments)) {}

DeepLinkService::~DeepLinkService() {
  // The handoff goes first because its callback uses this object and links_; afterwards no link
  // can reach a closed broadcast.
  handoff_.reset();
  links_.close();
}

QCoro::Task<std::optional<QUrl>> DeepLinkService::getInitialUri() const {
  co_return initial_;
}

bool DeepLinkService::listenForHandoffs() {
  // The handoff is created once, so a repeated call only tries start again.
  if (!handoff_) {
    handoff_ = std::make_unique<LinkHandoff>([this](const QUrl& link) { deliver(link); });
  }
  return handoff_->start();
}

std::optional<QString> DeepLinkService::extractInviteCode(const QString& link) {
  return extractInviteCode(link, Endpoints::current().webHost());
}

std::optional<QString> DeepLinkService::extractInviteCode(const QString& link,
                                                          const QString& webHost) {
  return inviteCodeFromLink(link, webHost);
}

std::optional<QUrl> DeepLinkService::linkFromArguments(const QStringList& arguments) {
  return ownSchemeLinkFromArguments(arguments);
}

const state::Provider<DeepLinkService> deepLinkServiceProvider(
    QStringLiteral("deepLinkService"), [](state::Ref&) {
      QStringList arguments = QCoreApplication::arguments();
      if (!arguments.isEmpty()) {
        arguments.removeFirst();  // the program
      }
      auto service = std::make_unique<DeepLinkService>(arguments);
      // The result is ignored: without handoffs the service still serves its start link.
      service->listenForHandoffs();
      return service;
    });

}  // namespace marlune
