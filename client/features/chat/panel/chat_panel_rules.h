#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace marlune::chatpanel {

inline constexpr int kMaxMessageLength = 4000;
inline constexpr int kCounterFrom = 3500;
inline constexpr qint64 kMaxUploadBytes = 10'485'760;
inline constexpr int kDraftSaveDelayMs = 500;

// What fills the message area, first match wins: the placeholder while a load
// runs, the error card after a failed load, the welcome for an empty channel,
// else the list.
enum class MessagesArea { skeleton, loadError, empty, list };
MessagesArea messagesAreaFor(bool isLoading, bool hasError, const QString& errorOperation,
                             int messageCount);

// The action-error banner: any error not of the load ("" counts).
bool actionErrorDue(bool hasError, const QString& errorOperation);
// The cached banner: messages shown while stale or offline.
bool cachedBannerDue(int messageCount, bool isStale, bool offline);
// Whether the connection state matters to the cached banner now.
bool watchesConnectivity(int messageCount, bool isStale);

// The banner's text: an encryption error as it is (a leading "StateError: " or
// "Exception: " removed), else the operation's sentence.
QString friendlyErrorFor(const QString& operation, const QString& error);
// Errors about missing keys or encryption set-up offer "Unlock" while the
// user's own keys are not ready (locked, to recover, or still starting):
// with them ready, the keys missing are the conversation's, which no unlock
// brings, and "Unlock" would only lead to the recovery-phrase page.
bool offersUnlock(const QString& error, bool ownKeysReady);

// The header's entries by channel type.
struct HeaderEntries {
  bool call = false;
  bool members = false;
  bool threads = false;
  QString icon;  // a theme icon name
};
HeaderEntries headerEntriesFor(const QString& channelType);

// "Welcome to #" and the name.
QString welcomeTitle(const QString& channelName);
// The composer's hint.
QString composerHint(bool editing, const QString& channelName);

// Unicode code points, the unit of every length limit of the chat.
int codePointCount(const QString& text);
bool counterVisible(int count);
bool counterOverLimit(int count);
QString counterText(int count);
QString tooLongText(int count);
// Whether a change report must update what is shown: has-text changed, the
// count crossed the counter's threshold, or the counter is showing.
bool changeShows(bool oldHasText, bool newHasText, int oldCount, int newCount);

// "\"name\" is too large (max 10 MB)."
QString tooLargeText(const QString& fileName);
// A composed snack text ends with a period.
QString withPeriod(const QString& text);
// The part of a path after its last "/".
QString fileNameOf(const QString& path);

// "draft_" + user + "_" + channel; none without a user id.
std::optional<QString> draftKey(const std::optional<QString>& userId, const QString& channelId);
// The older per-channel key, removed when a draft loads.
QString legacyDraftKey(const QString& channelId);

// The peer of a direct call: the first member who is not the user, or "".
QString callPeer(const QStringList& members, const QString& userId);
// "Calling " + name + "...".
QString callingText(const QString& channelName);

}  // namespace marlune::chatpanel
