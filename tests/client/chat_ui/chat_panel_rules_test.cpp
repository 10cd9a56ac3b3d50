// The chat panel's decisions as plain functions.
#include "features/chat/panel/chat_panel_rules.h"

#include "core/utils/attachment_files.h"

#include <gtest/gtest.h>

namespace marlune::chatpanel {
namespace {

TEST(ChatPanelRules, MessageAreaAndBanners) {
  using A = MessagesArea;
  // Loading is decided first, then a failed "load", and only then the message count. Any other
  // error leaves the area to the count and shows as a banner instead: a failed "send" with no
  // messages gives the empty area plus the banner.
  const struct {
    bool loading;
    bool error;
    const char* op;
    int count;
    A area;
    bool actionBanner;
  } cases[] = {
      {true, false, "", 5, A::skeleton, false},     // loading wins over loaded messages
      {true, true, "load", 0, A::skeleton, false},  //
      {false, true, "load", 5, A::loadError, false}, {false, true, "send", 0, A::empty, true},
      {false, true, "", 3, A::list, true},  // an error without an operation counts
      {false, false, "", 0, A::empty, false},        {false, false, "", 2, A::list, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messagesAreaFor(c.loading, c.error, QString::fromLatin1(c.op), c.count), c.area)
        << c.loading << c.error << c.op << c.count;
    EXPECT_EQ(actionErrorDue(c.error, QString::fromLatin1(c.op)), c.actionBanner) << c.op;
  }
  // The banner needs at least one message and either of the two flags. With a count of 0 it stays
  // away even when both are set.
  EXPECT_TRUE(cachedBannerDue(3, true, false));
  EXPECT_TRUE(cachedBannerDue(3, false, true));
  EXPECT_FALSE(cachedBannerDue(3, false, false));
  EXPECT_FALSE(cachedBannerDue(0, true, true));
  // Watching needs messages on hand and the second argument to be false.
  EXPECT_TRUE(watchesConnectivity(3, false));
  EXPECT_FALSE(watchesConnectivity(3, true));
  EXPECT_FALSE(watchesConnectivity(0, false));
}

TEST(ChatPanelRules, FriendlyErrorsAndUnlock) {
  // A leading "StateError: " or "Exception:" is cut off together with the spaces after it. Texts
  // that are recognised are then shown as they are, while anything else is replaced by a general
  // sentence chosen by the operation, so "gRPC Error (code: 14)" never reaches the user. Matching
  // is case-sensitive, as the last row shows.
  const struct {
    const char* op;
    const char* error;
    const char* shown;
    bool unlock;
  } cases[] = {
      {"send", "StateError: Crypto not ready - cannot setup E2E keys",
       "Crypto not ready - cannot setup E2E keys", true},
      {"send", "E2E keys not available yet. Please wait a moment and try again.",
       "E2E keys not available yet. Please wait a moment and try again.", true},
      {"send", "Exception:   No public key for peer", "No public key for peer", false},
      {"edit", "The other member has not set up encryption yet.",
       "The other member has not set up encryption yet.", true},
      {"send", "gRPC Error (code: 14)", "Failed to send message. Please try again.", false},
      {"edit", "boom", "Failed to edit message. Please try again.", false},
      {"delete", "boom", "Failed to delete message. Please try again.", false},
      {"", "boom", "Something went wrong. Please try again.", false},
      {"send", "crypto not ready", "Failed to send message. Please try again.", false},  // case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendlyErrorFor(QString::fromLatin1(c.op), QString::fromLatin1(c.error)),
              QString::fromLatin1(c.shown))
        << c.error;
    // Being readable is not enough to offer the unlock: "No public key for peer" is shown to the
    // user but gives no offer.
    EXPECT_EQ(offersUnlock(QString::fromLatin1(c.error), false), c.unlock) << c.error;
    // With the user's own keys ready no unlock can bring the missing keys.
    EXPECT_FALSE(offersUnlock(QString::fromLatin1(c.error), true)) << c.error;
  }
}

TEST(ChatPanelRules, HeaderByChannelType) {
  // A direct chat is the only type here that offers a call, and it has neither a member list nor
  // threads. The other three types share one header.
  const auto dm = headerEntriesFor(QStringLiteral("dm"));
  EXPECT_TRUE(dm.call);
  EXPECT_FALSE(dm.members);
  EXPECT_FALSE(dm.threads);
  EXPECT_EQ(dm.icon, QStringLiteral("chat-bubble-outline"));
  for (const char* type : {"text", "voice", "forum"}) {
    const auto e = headerEntriesFor(QString::fromLatin1(type));
    EXPECT_FALSE(e.call) << type;
    EXPECT_TRUE(e.members) << type;
    EXPECT_TRUE(e.threads) << type;
    EXPECT_EQ(e.icon, QStringLiteral("hash"));
  }
}

TEST(ChatPanelRules, TextsAndCounts) {
  EXPECT_EQ(welcomeTitle(QStringLiteral("general")), QStringLiteral("Welcome to #general"));
  EXPECT_EQ(composerHint(false, QStringLiteral("general")), QStringLiteral("Message #general"));
  // While editing, the channel name is ignored.
  EXPECT_EQ(composerHint(true, QStringLiteral("general")), QStringLiteral("Edit message..."));
  // The emoji is a surrogate pair, so the string has four UTF-16 units but three code points.
  // Using QString::size() would count it twice.
  EXPECT_EQ(codePointCount(QStringLiteral("a\U0001F600b")), 3);  // one emoji, two code units
  EXPECT_EQ(codePointCount(QString()), 0);
  // Both limits are checked on each side of the edge. The counter appears at exactly 3500, and
  // 4000 characters are still allowed, with 4001 the first length over.
  EXPECT_FALSE(counterVisible(3499));
  EXPECT_TRUE(counterVisible(3500));
  EXPECT_FALSE(counterOverLimit(4000));
  EXPECT_TRUE(counterOverLimit(4001));
  EXPECT_EQ(counterText(3500), QStringLiteral("3500 / 4000"));
  EXPECT_EQ(tooLongText(4001), QStringLiteral("Message is too long (4001 / 4000 characters)."));
  EXPECT_EQ(tooLargeText(QStringLiteral("a.bin")),
            QStringLiteral("\"a.bin\" is too large (max 10 MB)."));
  // An existing period is kept, so applying this twice does not double it.
  EXPECT_EQ(withPeriod(QStringLiteral("done.")), QStringLiteral("done."));
  EXPECT_EQ(withPeriod(QStringLiteral("done")), QStringLiteral("done."));
  EXPECT_EQ(fileNameOf(QStringLiteral("/a/b/c.txt")), QStringLiteral("c.txt"));
  // The name is what follows the last slash, so a path ending in one has an empty name.
  EXPECT_EQ(fileNameOf(QStringLiteral("/a/b/")), QString());
  EXPECT_EQ(folderRejectedMessage({QStringLiteral("a")}),
            QStringLiteral("Folders cannot be uploaded: \"a\". Drop individual files instead."));
  EXPECT_EQ(
      folderRejectedMessage({QStringLiteral("a"), QStringLiteral("b")}),
      QStringLiteral("Folders cannot be uploaded: \"a\", \"b\". Drop individual files instead."));
  EXPECT_EQ(callingText(QStringLiteral("bob")), QStringLiteral("Calling bob..."));
}

TEST(ChatPanelRules, WhatAChangeReportShows) {
  // A change shows when the text goes from empty to filled, or when the counter is visible before
  // or after it. 3500 to 3499 must count, or the counter would stay on screen; 100 to 3000 changes
  // nothing visible.
  const struct {
    bool oldHas, newHas;
    int oldCount, newCount;
    bool shows;
  } cases[] = {
      {false, false, 10, 11, false},  {false, true, 0, 1, true},
      {true, true, 3499, 3500, true}, {true, true, 3500, 3499, true},
      {true, true, 3600, 3601, true}, {true, true, 100, 3000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changeShows(c.oldHas, c.newHas, c.oldCount, c.newCount), c.shows)
        << c.oldCount << "->" << c.newCount;
  }
}

TEST(ChatPanelRules, DraftKeysAndCallPeer) {
  EXPECT_EQ(draftKey(QStringLiteral("u1"), QStringLiteral("c1")), QStringLiteral("draft_u1_c1"));
  // The result is an optional, and an empty user id gives no key, just like an absent one.
  // Otherwise drafts written without a user would share the key "draft__c1".
  EXPECT_FALSE(draftKey(QString(), QStringLiteral("c1")));
  EXPECT_FALSE(draftKey(std::nullopt, QStringLiteral("c1")));
  // The older key has no user part, so it is the same for every user of the channel.
  EXPECT_EQ(legacyDraftKey(QStringLiteral("c1")), QStringLiteral("draft_c1"));
  EXPECT_EQ(callPeer({QStringLiteral("me"), QStringLiteral("bob")}, QStringLiteral("me")),
            QStringLiteral("bob"));
  // With nobody but the user in the list there is no one to call, and the result is an empty
  // string. Callers have to check for that before starting a call.
  EXPECT_EQ(callPeer({QStringLiteral("me")}, QStringLiteral("me")), QString());
  EXPECT_EQ(callPeer({}, QStringLiteral("me")), QString());
}

}  // namespace
}  // namespace marlune::chatpanel
