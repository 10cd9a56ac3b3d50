#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace marlune {

// The client's own link scheme ("marlune://invite/<code>").
inline constexpr const char* kInviteLinkScheme = "marlune";

// The invite code of "marlune://invite/<code>" or of
// "https://<web host>/invite/<code>", when it matches ^[A-Za-z0-9-]{4,64}$.
// Links come from any message or argument: nothing else is accepted.
std::optional<QString> inviteCodeFromLink(const QString& link, const QString& webHost);

// The first argument that is a link of the client's own scheme.
std::optional<QUrl> ownSchemeLinkFromArguments(const QStringList& arguments);

}  // namespace marlune
