#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

class MessageDatabase;
struct SearchResult;

// The hits of the running or last search, with its query and filters.
struct SearchState {
  Q_GADGET
  Q_PROPERTY(int totalCount MEMBER totalCount CONSTANT)
  Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QString currentQuery MEMBER currentQuery CONSTANT)
  Q_PROPERTY(int hitCount READ hitCount CONSTANT)
 public:
  QList<models::ChatMessage> messages;  // in the source's order
  int totalCount = 0;
  bool hasMore = false;
  bool isLoading = false;
  std::optional<QString> error;  // the last local search's failure
  QString currentQuery;
  std::optional<QString> channelId;
  std::optional<QString> authorId;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  int hitCount() const { return static_cast<int>(messages.size()); }
};

// A cached hit as a message: id, channel, author, content, time and the
// edited flag; everything else at the model's defaults (an ordinary user).
models::ChatMessage messageFromSearchResult(const SearchResult& row);

// Searches a server channel on the server (pages of 50) and anything else
// (a direct message, no channel, a channel the communities state does not
// hold) in the local cache (pages of 50); a failed server search runs the
// same search locally. Only the newest search publishes: an answer of an
// older one (a slow server reply after the user searched again) is dropped.
class SearchNotifier : public state::Notifier<SearchState> {
  Q_OBJECT
  Q_PROPERTY(marlune::SearchState state READ state NOTIFY changed)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    MessageDatabase* database = nullptr;
    // The communities state's channel, none when it does not hold it.
    std::function<std::optional<models::ChannelInfo>(const QString&)> channelById;
  };

  explicit SearchNotifier(Services services, QObject* parent = nullptr);
  ~SearchNotifier() override;

  // Returns at once; the page is published when it arrives. A blank query
  // without a channel returns the state to its initial value.
  Q_INVOKABLE void search(const QString& query, const QString& channelId = {},
                          const QString& authorId = {}, bool append = false);
  // The next page of the current search; nothing while one loads or when
  // there is no more.
  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void clear();

  int offset() const { return offset_; }
  void dispose() { disposed_ = true; }

 private:
  bool isServerChannel(const std::optional<QString>& channelId) const;
  QCoro::Task<> searchServer(std::uint64_t generation, QString query,
                             std::optional<QString> channelId, std::optional<QString> authorId,
                             bool append);
  QCoro::Task<> searchLocal(std::uint64_t generation, QString query,
                            std::optional<QString> channelId, std::optional<QString> authorId,
                            bool append);
  bool current(std::uint64_t generation) const { return !disposed_ && generation == generation_; }

  Services services_;
  int offset_ = 0;  // hits fetched so far for the current search
  std::uint64_t generation_ = 0;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// Kept in the container (account-scoped: "searchProvider"); rebuilt, and so
// emptied, with a new API client or cache.
extern const state::Provider<SearchNotifier> searchProvider;

void registerSearchStateResets();

// The hit's time: the date (day/month/year, no leading zeros) after more
// than 7 whole days, else whole days "d ago", whole hours "h ago", "just now"
// under a minute, else whole minutes "m ago".
QString searchHitTimeLabel(const QDateTime& timestamp, const QDateTime& now);
// "1 result", else the count and " results".
QString searchResultCountLabel(int count);
// A hit's channel: "#" and the channel's name, or its id while the channel
// (or a name for it) is not known.
QString searchHitChannelLabel(const QString& channelId,
                              const std::optional<models::ChannelInfo>& channel);

}  // namespace marlune
