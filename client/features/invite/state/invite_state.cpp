/*
 * Runs the invite requests against the gRPC client and keeps their results in one shared state.
 * Each operation follows the same path: begin marks the state as loading and drops the old error,
 * the request is awaited under the task scope, and then either the result or a readable error is
 * stored. Callers get an empty optional or false on failure and find the reason in the state.
 * Cancellation is passed on as an exception and leaves the state untouched.
 */
#include "features/invite/state/invite_state.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <array>
#include <utility>

namespace marlune {

// Matches keywords in the lower-cased failure text, and the first matching rule wins. "Invalid or
// expired code" therefore reads as an invalid code, since "invalid" stands before "expired";
// "already" alone matches nothing, because that rule also needs "member".
QString inviteErrorText(const QString& failure) {
  const QString text = failure.toLower();
  struct Rule {
    const char* keyword;
    const char* also;  // a second keyword the text must hold too, or null
    const char* userText;
  };
  static constexpr std::array<Rule, 8> kRules = {{
      {"not found", nullptr, "Invalid invite code"},
      {"invalid", nullptr, "Invalid invite code"},
      {"expired", nullptr, "This invite has expired"},
      {"max uses", nullptr, "This invite has reached its maximum uses"},
      {"reached", nullptr, "This invite has reached its maximum uses"},
      {"already", "member", "You are already a member of this server"},
      {"banned", nullptr, "You are banned from this server"},
      {"permission", nullptr, "You do not have permission to manage invites"},
  }};
  for (const Rule& rule : kRules) {
    if (text.contains(QLatin1String(rule.keyword)) &&
        (rule.also == nullptr || text.contains(QLatin1String(rule.also)))) {
      return QString::fromLatin1(rule.userText);
    }
  }
  return QStringLiteral("An error occurred. Please try again.");
}

InviteNotifier::InviteNotifier(api::GrpcClient& client, QObject* parent)
    : Notifier(InviteState{}, parent), client_(client) {}

// Applies the operation's own preparation to the same copy as the loading flag, so listeners see
// one change and not a half-prepared state.
template <typename F>
void InviteNotifier::begin(F&& prepare) {
  auto next = state();
  next.isLoading = true;
  next.error.reset();
  std::forward<F>(prepare)(next);
  setState(std::move(next));
}

// Touches only the flag and the error, so lists and previews already in the state survive a failed
// request.
void InviteNotifier::fail(const std::exception_ptr& error) {
  auto next = state();
  next.isLoading = false;
  next.error = inviteErrorText(errorText(error));
  setState(std::move(next));
}

QCoro::Task<> InviteNotifier::loadServerInvites(QString serverId) {
  // Recorded before the request, because createInvite compares against it to decide whether the
  // list belongs to its server.
  begin([&](InviteState& s) { s.currentServerId = serverId; });
  try {
    auto call = client_.listInvites(serverId);
    auto invites = co_await tasks_.guard(call);
    // The state is read again after the await, since another operation may have changed it
    // meanwhile; a copy from before would undo that change.
    auto next = state();
    next.invites = std::move(invites);
    next.isLoading = false;
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    // Caught ahead of the general handler, which would otherwise report a cancelled task as a
    // failed request.
    throw;
  } catch (...) {
    fail(std::current_exception());
  }
}

QCoro::Task<std::optional<models::InviteInfo>> InviteNotifier::createInvite(
    QString serverId, std::optional<qint64> expiresInSeconds, std::optional<int> maxUses) {
  // Cleared up front so that a failed attempt does not leave the previous invite showing as its
  // result.
  begin([](InviteState& s) { s.createdInvite.reset(); });
  try {
    // The client takes the use limit before the expiry, the opposite of this method's parameter
    // order.
    auto call = client_.createInvite(serverId, maxUses, expiresInSeconds);
    models::InviteInfo invite = co_await tasks_.guard(call);
    auto next = state();
    // The user may have moved to another server's list during the request; the invite then appears
    // only as the created one.
    if (next.currentServerId == serverId) {
      next.invites.prepend(invite);
    }
    next.createdInvite = invite;
    next.isLoading = false;
    setState(std::move(next));
    co_return invite;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::InviteInfo>> InviteNotifier::previewInvite(QString code) {
  begin([](InviteState& s) { s.previewInvite.reset(); });
  try {
    auto call = client_.getInvite(code);
    models::InviteInfo invite = co_await tasks_.guard(call);
    auto next = state();
    next.previewInvite = invite;
    next.isLoading = false;
    setState(std::move(next));
    co_return invite;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::ServerInfo>> InviteNotifier::joinByInvite(QString code) {
  begin([](InviteState&) {});
  try {
    auto call = client_.joinServerByInvite(code);
    models::ServerInfo server = co_await tasks_.guard(call);
    auto next = state();
    // Only a successful join drops the preview; after a failure it stays, so the user can try
    // again from it.
    next.previewInvite.reset();
    next.isLoading = false;
    setState(std::move(next));
    co_return server;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<bool> InviteNotifier::deleteInvite(QString code) {
  begin([](InviteState&) {});
  try {
    auto call = client_.deleteInvite(code);
    co_await tasks_.guard(call);
    auto next = state();
    // Removed locally once the request has succeeded, which saves reloading the list. A code that
    // is not listed changes nothing.
    next.invites.removeIf([&](const models::InviteInfo& i) { return i.code == code; });
    next.isLoading = false;
    setState(std::move(next));
    co_return true;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
  }
  co_return false;
}

void InviteNotifier::clearError() {
  auto next = state();
  next.error.reset();
  setState(std::move(next));
}

void InviteNotifier::clearPreview() {
  auto next = state();
  next.previewInvite.reset();
  setState(std::move(next));
}

const state::Provider<InviteNotifier> inviteProvider(QStringLiteral("invite"), [](state::Ref& ref) {
  return std::make_unique<InviteNotifier>(ref.read(grpcClientProvider));
});

}  // namespace marlune
