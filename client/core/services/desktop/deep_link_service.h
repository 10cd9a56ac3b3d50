#pragma once

#include "core/services/api/broadcast.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace marlune {

class LinkHandoff;

// Invite links handed to the client: the link it was started with (one of its
// arguments) and the links later starts hand over to this running client.
class DeepLinkService {
 public:
  static constexpr const char* kScheme = "marlune";

  explicit DeepLinkService(const QStringList& arguments = {});
  ~DeepLinkService();
  DeepLinkService(const DeepLinkService&) = delete;
  DeepLinkService& operator=(const DeepLinkService&) = delete;

  // The link the client was started with, or nothing.
  QCoro::Task<std::optional<QUrl>> getInitialUri() const;
  // Links received while the client runs.
  api::Broadcast<QUrl>& onUriLink() { return links_; }
  // Hands a link received while running to every listener.
  void deliver(const QUrl& link) { links_.add(link); }

  // Starts taking links from later starts of the client (LinkHandoff); false
  // when another running client already takes them or there is no session bus.
  bool listenForHandoffs();

  // The invite code of "marlune://invite/<code>" or of
  // "https://<web host>/invite/<code>", when it matches ^[A-Za-z0-9-]{4,64}$.
  static std::optional<QString> extractInviteCode(const QString& link);
  static std::optional<QString> extractInviteCode(const QString& link, const QString& webHost);
  // The first argument that is a link of the client's own scheme.
  static std::optional<QUrl> linkFromArguments(const QStringList& arguments);

 private:
  std::optional<QUrl> initial_;
  api::Broadcast<QUrl> links_;
  std::unique_ptr<LinkHandoff> handoff_;
};

// The container's deep-link service over the process's own arguments; it
// takes links handed over by later starts while it exists.
extern const state::Provider<DeepLinkService> deepLinkServiceProvider;

}  // namespace marlune
