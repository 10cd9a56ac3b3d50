/*
 * Decides what the chat panel shows and words its texts, computing answers from the arguments
 * alone. Failures are split by operation: "load" belongs to the message area and anything else to
 * the banner, so one error does not show in both. The session takes its counter, file-name and
 * user-id checks from here.
 */
#include "features/chat/panel/chat_panel_rules.h"

#include <QRegularExpression>

namespace marlune::chatpanel {

MessagesArea messagesAreaFor(bool isLoading, bool hasError, const QString& errorOperation,
                             int messageCount) {
  // A running load wins over messages already held and over an earlier error.
  if (isLoading) {
    return MessagesArea::skeleton;
  }
  if (hasError && errorOperation == QLatin1String("load")) {
    return MessagesArea::loadError;
  }
  return messageCount == 0 ? MessagesArea::empty : MessagesArea::list;
}

bool actionErrorDue(bool hasError, const QString& errorOperation) {
  return hasError && errorOperation != QLatin1String("load");
}

bool cachedBannerDue(int messageCount, bool isStale, bool offline) {
  return messageCount > 0 && (isStale || offline);
}

bool watchesConnectivity(int messageCount, bool isStale) {
  // Stale messages get the banner whatever the connection, and an empty list gets none, so only
  // fresh messages leave cachedBannerDue depending on the connection.
  return messageCount > 0 && !isStale;
}

QString friendlyErrorFor(const QString& operation, const QString& error) {
  // Matching is by case-sensitive substring, anywhere in the error.
  static const QStringList ownWording = {
      QStringLiteral("encryption"), QStringLiteral("Crypto not ready"), QStringLiteral("E2E keys"),
      QStringLiteral("public key"), QStringLiteral("set up encryption")};
  for (const QString& word : ownWording) {
    if (error.contains(word)) {
      // Anchored at the start: "StateError: Crypto not ready" becomes "Crypto not ready", while
      // the same word later in the text stays.
      static const QRegularExpression errorClass(QStringLiteral("^(StateError|Exception):\\s*"));
      QString text = error;
      return text.remove(errorClass);
    }
  }
  if (operation == QLatin1String("send")) {
    return QStringLiteral("Failed to send message. Please try again.");
  }
  if (operation == QLatin1String("edit")) {
    return QStringLiteral("Failed to edit message. Please try again.");
  }
  if (operation == QLatin1String("delete")) {
    return QStringLiteral("Failed to delete message. Please try again.");
  }
  return QStringLiteral("Something went wrong. Please try again.");
}

bool offersUnlock(const QString& error, bool ownKeysReady) {
  if (ownKeysReady) {
    return false;
  }
  // Narrower than the list in friendlyErrorFor: "public key" or "encryption" alone brings no
  // unlock offer.
  return error.contains(QLatin1String("Crypto not ready")) ||
         error.contains(QLatin1String("E2E keys")) ||
         error.contains(QLatin1String("set up encryption"));
}

HeaderEntries headerEntriesFor(const QString& channelType) {
  const bool dm = channelType == QLatin1String("dm");
  HeaderEntries e;
  e.call = dm;
  e.members = !dm;
  e.threads = !dm;
  e.icon = dm ? QStringLiteral("chat-bubble-outline") : QStringLiteral("hash");
  return e;
}

QString welcomeTitle(const QString& channelName) {
  return QStringLiteral("Welcome to #") + channelName;
}

QString composerHint(bool editing, const QString& channelName) {
  return editing ? QStringLiteral("Edit message...") : QStringLiteral("Message #") + channelName;
}

int codePointCount(const QString& text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A surrogate pair counts once, so a letter and an emoji outside the basic plane have size 3
    // but count 2. An unpaired surrogate counts as one.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    }
    ++count;
  }
  return count;
}

bool counterVisible(int count) {
  return count >= kCounterFrom;
}

bool counterOverLimit(int count) {
  // The limit itself is allowed: 4000 passes, 4001 is over.
  return count > kMaxMessageLength;
}

QString counterText(int count) {
  return QStringLiteral("%1 / %2").arg(count).arg(kMaxMessageLength);
}

QString tooLongText(int count) {
  return QStringLiteral("Message is too long (%1 / %2 characters).")
      .arg(count)
      .arg(kMaxMessageLength);
}

bool changeShows(bool oldHasText, bool newHasText, int oldCount, int newCount) {
  // With text before and after, 10 to 11 changes nothing shown; 3500 to 3499 must hide the
  // counter; 3600 to 3601 must redraw its number.
  return oldHasText != newHasText || counterVisible(oldCount) != counterVisible(newCount) ||
         counterVisible(newCount);
}

QString tooLargeText(const QString& fileName) {
  return QStringLiteral("\"") + fileName + QStringLiteral("\" is too large (max 10 MB).");
}

QString withPeriod(const QString& text) {
  return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

QString fileNameOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // A path ending in "/" gives an empty name, so callers need a fallback.
  return slash < 0 ? path : path.mid(slash + 1);
}

std::optional<QString> draftKey(const std::optional<QString>& userId, const QString& channelId) {
  // An empty id counts as no user. The session relies on this check before it dereferences the id.
  if (!userId || userId->isEmpty()) {
    return std::nullopt;
  }
  return QStringLiteral("draft_") + *userId + QLatin1Char('_') + channelId;
}

QString legacyDraftKey(const QString& channelId) {
  return QStringLiteral("draft_") + channelId;
}

QString callPeer(const QStringList& members, const QString& userId) {
  for (const QString& member : members) {
    if (member != userId) {
      return member;
    }
  }
  return {};
}

QString callingText(const QString& channelName) {
  return QStringLiteral("Calling ") + channelName + QStringLiteral("...");
}

}  // namespace marlune::chatpanel
