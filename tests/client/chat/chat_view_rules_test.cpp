// What the reaction bar and the pins popover show, as plain rules.
#include "features/chat/state/chat_view_rules.h"

#include <gtest/gtest.h>

#include <QHash>

namespace marlune {
namespace {

// Lower case with letters in it, so the toUpper() case below really differs. It has 36 characters,
// so left(35) is one short.
const QString kId = QStringLiteral("0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b");

// Each rejected token breaks one rule: text in front of it, an upper-case id, a space in the name,
// a prefix letter other than "a", or an id cut short. The plain emoji has no token form at all.
TEST(CustomEmojiTokens, OnlyAWholeWellFormedTokenIsOne) {
  struct Case {
    QString text;
    std::optional<QString> name;
    bool animated;
  };
  const Case cases[] = {
      {"<:party_cat:" + kId + ">", "party_cat", false},
      {"<a:spin-1:" + kId + ">", "spin-1", true},
      {"👍", std::nullopt, false},
      {"x<:party:" + kId + ">", std::nullopt, false},
      {"<:party:" + kId.toUpper() + ">", std::nullopt, false},
      {"<:par ty:" + kId + ">", std::nullopt, false},
      {"<b:party:" + kId + ">", std::nullopt, false},
      {"<:party:" + kId.left(35) + ">", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto token = parseCustomEmojiToken(c.text);
    // Fatal on a mismatch, so c.name is dereferenced below only when it holds a value.
    ASSERT_EQ(token.has_value(), c.name.has_value());
    if (token) {
      EXPECT_EQ(token->name, *c.name);
      EXPECT_EQ(token->id, kId);
      EXPECT_EQ(token->animated, c.animated);
    }
  }
}

TEST(ReactorNames, JoinWithCommasAndALastAnd) {
  EXPECT_EQ(joinReactorNames({}), "");
  EXPECT_EQ(joinReactorNames({"Bob"}), "Bob");
  EXPECT_EQ(joinReactorNames({"Bob", "you"}), "Bob and you");
  EXPECT_EQ(joinReactorNames({"Bob", "you", "Carol"}), "Bob, you and Carol");
  EXPECT_EQ(joinReactorNames({"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(ReactionChips, OneChipPerEmojiWithItsCountMarkAndTooltip) {
  models::CustomEmojiInfo cat;
  cat.id = kId;
  cat.name = "party_cat";
  cat.imageUrl = "https://cdn.example/cat.png";
  cat.thumbnailUrl = "https://cdn.example/cat-small.png";
  const QHash<QString, QString> names = {{"u1", "Bob"}, {"u3", "Carol"}};
  ReactionChipInputs inputs;
  inputs.currentUserId = QStringLiteral("me");
  // Captures cat by reference, so clearing its thumbnail further down changes what the second run
  // finds.
  inputs.findEmoji = [&](const QString& id) -> std::optional<models::CustomEmojiInfo> {
    if (id == kId) return cat;
    return std::nullopt;
  };
  inputs.userName = [&](const QString& id) -> std::optional<QString> {
    if (names.contains(id)) return names.value(id);
    return std::nullopt;  // still loading
  };
  const QString token = "<:party_cat:" + kId + ">";
  // Swapping each 0 for an e keeps the id well formed but makes it a different one. The token
  // still parses, and only the lookup fails.
  const QString unknown = "<:gone:" + QString(kId).replace('0', 'e') + ">";
  // Six reactions by three emojis, interleaved. The chips follow the first appearance of each
  // emoji: 👍 three times, the known token twice, the unknown one once.
  const QList<models::Reaction> reactions = {{"u1", "👍"},   {"me", "👍"},     {"u3", "👍"},
                                             {"u2", token}, {"u1", unknown}, {"me", token}};
  const auto chips = reactionChips(reactions, inputs);
  ASSERT_EQ(chips.size(), 3);

  EXPECT_EQ(chips[0].emoji, "👍");
  EXPECT_EQ(chips[0].count, 3);
  EXPECT_TRUE(chips[0].mine);
  EXPECT_EQ(chips[0].tooltip, "Bob, you and Carol reacted with 👍");
  EXPECT_EQ(chips[0].imageUrl, "");
  EXPECT_EQ(chips[0].label, "👍");

  EXPECT_EQ(chips[1].emoji, token);
  EXPECT_EQ(chips[1].count, 2);
  EXPECT_TRUE(chips[1].mine);
  // The thumbnail wins over the full image when both are set.
  EXPECT_EQ(chips[1].imageUrl, "https://cdn.example/cat-small.png");
  EXPECT_EQ(chips[1].label, ":party_cat:");
  // u2 has no name yet and becomes "someone", so the tooltip still accounts for both reactors.
  EXPECT_EQ(chips[1].tooltip, "someone and you reacted with :party_cat:");

  // A token of an emoji nobody knows stays the raw text.
  EXPECT_EQ(chips[2].label, unknown);
  EXPECT_EQ(chips[2].imageUrl, "");
  EXPECT_FALSE(chips[2].mine);
  EXPECT_EQ(chips[2].tooltip, "Bob reacted with " + unknown);

  // The image without a thumbnail; nobody signed in marks nothing.
  cat.thumbnailUrl.clear();
  // "me" is not in the name table either. Without a current user that reactor turns from "you"
  // into "someone", while the count and order stay.
  inputs.currentUserId.reset();
  const auto signedOut = reactionChips(reactions, inputs);
  EXPECT_EQ(signedOut[1].imageUrl, "https://cdn.example/cat.png");
  EXPECT_FALSE(signedOut[0].mine);
  EXPECT_EQ(signedOut[0].tooltip, "Bob, someone and Carol reacted with 👍");
  EXPECT_TRUE(reactionChips({}, inputs).isEmpty());
}

// Title and subtitle fall back separately: a pin without a message loses both, and a message with
// an author but no content loses only the subtitle.
TEST(PinTiles, AuthorAndContentOrTheirStandIns) {
  models::PinnedMessageInfo pin;
  pin.messageId = "m1";
  EXPECT_EQ(pinTile(pin).title, "unknown");
  EXPECT_EQ(pinTile(pin).subtitle, "(message unavailable)");
  models::ChatMessage message;
  message.authorName = "Bob";
  pin.message = message;
  EXPECT_EQ(pinTile(pin).title, "Bob");
  EXPECT_EQ(pinTile(pin).subtitle, "(message unavailable)");
  pin.message->content = "Ship it";
  EXPECT_EQ(pinTile(pin).subtitle, "Ship it");
  // The tile reads the Markdown as the bubble does, on one line.
  const struct {
    const char* content;
    const char* subtitle;
  } cases[] = {
      {"**bold** and *it* ~~gone~~ `code`", "bold and it gone code"},
      {"# Release\n\n- one\n- two", "Release one two"},
      {"> quoted\nline", "quoted line"},
      {"see [the notes](https://x.example/n)", "see the notes"},
      {"<b>tag</b> stays text", "<b>tag</b> stays text"},
      {"party <:parrot:0a1b2c3d-0000-4000-8000-000000000001>", "party :parrot:"},
      {"![](https://x.example/p.png)", "(message unavailable)"},
      {"  **  **  ", "(message unavailable)"},
  };
  for (const auto& c : cases) {
    pin.message->content = QString::fromUtf8(c.content);
    EXPECT_EQ(pinTile(pin).subtitle, QString::fromUtf8(c.subtitle)) << c.content;
  }
  // The key comes from the pin's message id, so rewriting the content above did not change it.
  EXPECT_EQ(pinTile(pin).key(), "m1");
}

}  // namespace
}  // namespace marlune
