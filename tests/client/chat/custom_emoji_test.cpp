// Custom-emoji tokens: spans, Markdown, the large-emoji test, plain copies;
// and the composer's pure rules (paste limit, mentions, list triggers, the
// ":" list's order).
#include "features/chat/emoji/custom_emoji.h"
#include "features/chat/composer/composer_rules.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace marlune {
namespace {

// The tests call plain functions with tables of inputs and need no window or server. The first
// half follows a custom-emoji token: it is built from an emoji record, recognised by a pattern,
// then turned into spans, Markdown or a bare name, with a lookup function passed in to resolve
// ids. The second half checks the rules behind the composer, such as how much of a paste fits,
// which names count as mentions, which list the text before the cursor opens and what the ":" list
// offers.
const QString kId1 = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString kId2 = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");

// The record's field order differs from the parameter order: the server comes second and the
// thumbnail last. The picture address is built from the name, so a test can tell from the address
// which emoji was used.
models::CustomEmojiInfo emoji(const QString& id, const QString& name, bool animated = false,
                              const QString& thumb = {}, const QString& server = "s1") {
  return {id, server, name, QStringLiteral("https://cdn.test/") + name + ".png", animated, thumb};
}

// The list is captured by value, so the returned function stays valid after the caller's temporary
// list is gone. Unknown ids give nullopt, which the code under test handles as a missing emoji.
FindEmoji knownOnly(QList<models::CustomEmojiInfo> known) {
  return [known](const QString& id) -> std::optional<models::CustomEmojiInfo> {
    for (const auto& e : known) {
      if (e.id == id) return e;
    }
    return std::nullopt;
  };
}

TEST(CustomEmojiToken, FormsAndPattern) {
  EXPECT_EQ(customEmojiToken(emoji(kId1, "party")), "<:party:" + kId1 + ">");
  EXPECT_EQ(customEmojiToken(emoji(kId1, "party", true)), "<a:party:" + kId1 + ">");
  const struct {
    QString text;
    bool token;
  } cases[] = {
      {"<:party:" + kId1 + ">", true},
      {"<a:big_smile-2:" + kId1 + ">", true},
      {"<:party:" + kId1.toUpper() + ">", false},  // case-sensitive id
      {"<:par ty:" + kId1 + ">", false},
      {"<:party:1234>", false},
      {"<b:party:" + kId1 + ">", false},
  };
  for (const auto& c : cases) {
    // The match is not tied to the start of the text, so a row marked false has no token anywhere
    // inside it.
    EXPECT_EQ(customEmojiRegex().match(c.text).hasMatch(), c.token) << c.text.toStdString();
  }
}

TEST(BuildEmojiSpans, PicturesForKnownIdsAndMissingIdsPerOccurrence) {
  const auto find = knownOnly({emoji(kId1, "party")});
  QList<QStringList> reported;
  // Each call is kept as its own entry, which lets the test tell one call with two ids from two
  // calls with one id.
  auto missing = [&](const QStringList& ids) { reported.append(ids); };

  const auto plain = buildEmojiSpans("no tokens", find, missing);
  ASSERT_EQ(plain.size(), 1);
  EXPECT_FALSE(plain[0].isImage);
  EXPECT_EQ(plain[0].text, "no tokens");
  // Text without tokens makes no call at all, not even one with an empty list.
  EXPECT_TRUE(reported.isEmpty());

  const QString text = "a <:party:" + kId1 + "> b <:gone:" + kId2 + "><:gone:" + kId2 + "> c";
  const auto spans = buildEmojiSpans(text, find, missing);
  // The six spans are text, picture, text, name, name and text. The two unknown tokens touch each
  // other, and no empty span is put between them.
  ASSERT_EQ(spans.size(), 6);
  EXPECT_EQ(spans[0].text, "a ");
  EXPECT_TRUE(spans[1].isImage);
  EXPECT_EQ(spans[1].imageUrl, "https://cdn.test/party.png");
  EXPECT_EQ(spans[1].tooltip, ":party:");
  EXPECT_EQ(spans[2].text, " b ");
  EXPECT_FALSE(spans[3].isImage);
  EXPECT_EQ(spans[3].text, ":gone:");
  EXPECT_EQ(spans[4].text, ":gone:");
  EXPECT_EQ(spans[5].text, " c");
  ASSERT_EQ(reported.size(), 1);  // one call, each occurrence listed
  EXPECT_EQ(reported[0], (QStringList{kId2, kId2}));
}

TEST(ReplaceCustomEmoji, MarkdownPictureOrName) {
  const auto find = knownOnly(
      {emoji(kId1, "party", false, "https://cdn.test/party-small.png"), emoji(kId2, "wave")});
  EXPECT_EQ(replaceCustomEmoji("plain *text*", find), "plain *text*");
  // The thumbnail is used when there is one, and the full picture otherwise, as with "wave". The
  // lookup goes by id, so the animated form of the token still resolves to a record that is not
  // animated.
  EXPECT_EQ(replaceCustomEmoji("<:party:" + kId1 + "> and <a:wave:" + kId2 + ">", find),
            "![party](https://cdn.test/party-small.png) and ![wave](https://cdn.test/wave.png)");
  // Swapping the last digit gives an id of the right shape that the lookup does not know, so the
  // token falls back to its name.
  EXPECT_EQ(replaceCustomEmoji("<:x:" + kId1.left(35) + "f>", knownOnly({})), ":x:");
}

// White space between and around the tokens is ignored, but any other text makes the message
// normal, and so does a seventh token. Built-in emoji characters do not count as tokens here.
TEST(IsJumboEmojiMessage, OneToSixTokensAndWhiteSpaceOnly) {
  const QString t = "<:a:" + kId1 + ">";
  const struct {
    QString text;
    bool jumbo;
  } cases[] = {
      {t, true},
      {"  " + t + " " + t + "\n" + t + "  ", true},
      {t.repeated(6), true},
      {t.repeated(7), false},
      {t + " word", false},
      {"\U0001F600\U0001F600", false},
      {"", false},
      {"   ", false},
      {"<a:x:abc-123>", true},  // any lower-case hex run passes here
      {"<:x:ABC>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isJumboEmojiMessage(c.text), c.jumbo) << c.text.toStdString();
  }
}

TEST(StripCustomEmojiUuids, TokensBecomeNames) {
  EXPECT_EQ(stripCustomEmojiUuids("hi <:party:" + kId1 + "> <a:wave:" + kId2 + ">!"),
            "hi :party: :wave:!");
  // The last part is not a valid id, so the text is left untouched.
  EXPECT_EQ(stripCustomEmojiUuids("<:party:NOTANID>"), "<:party:NOTANID>");
}

// The room is 4000 minus the current count, so 3997 leaves space for three characters. A count
// above the limit leaves none. The emoji row has room for two code points, which are four UTF-16
// units, so no pair is split.
TEST(ClampPastedText, RoomLeftByTheCount) {
  const QString astral = QStringLiteral("\U0001F600");
  const struct {
    QString pasted;
    int count;
    QString text;
    bool cut;
  } cases[] = {
      {"abc", 0, "abc", false},
      {"abc", 3997, "abc", false},  // exactly at the limit
      {"abcd", 3997, "abc", true},
      {"abc", 4000, "", true},
      {"abc", 4100, "", true},
      {astral + astral + astral, 3998, astral + astral, true},  // code points, not units
  };
  for (const auto& c : cases) {
    const auto [text, cut] = clampPastedText(c.pasted, c.count);
    EXPECT_EQ(text, c.text) << c.count;
    EXPECT_EQ(cut, c.cut) << c.count;
  }
  const auto [long5000, cut] = clampPastedText(QString(5000, 'x'), 0);
  EXPECT_EQ(long5000.size(), 4000);
  EXPECT_TRUE(cut);
}

// Results are grouped by pick and not by position, so picking bob before ann lists 5 before 0. A
// name picked twice is reported twice. A dot ends a name at the end of the text but joins it to a
// longer one in "@bob.smith".
TEST(ExtractMentions, PickedNamesAtANameBoundary) {
  const PickedMention bob{"u-bob", "bob"};
  const PickedMention ann{"u-ann", "ann"};
  const struct {
    const char* label;
    QString text;
    QList<PickedMention> picks;
    QList<std::pair<QString, int>> found;  // user id, start
  } cases[] = {
      {"two occurrences", "@bob hi @bob", {bob}, {{"u-bob", 0}, {"u-bob", 8}}},
      {"picked twice", "@bob x", {bob, bob}, {{"u-bob", 0}, {"u-bob", 0}}},
      {"by pick order", "@ann @bob", {bob, ann}, {{"u-bob", 5}, {"u-ann", 0}}},
      {"typed, not picked", "@carol hi", {bob}, {}},
      {"longer name sharing the prefix", "@bobby and @bob_2 and @bob-x", {bob}, {}},
      {"sentence end", "thanks @bob.", {bob}, {{"u-bob", 7}}},
      {"dotted longer name", "@bob.smith", {bob}, {}},
      {"punctuation after", "@bob, @bob!", {bob}, {{"u-bob", 0}, {"u-bob", 6}}},
  };
  for (const auto& c : cases) {
    const auto mentions = extractMentions(c.text, c.picks);
    // A fatal check, because the loop below reads both lists with the same index.
    ASSERT_EQ(mentions.size(), c.found.size()) << c.label;
    for (qsizetype i = 0; i < mentions.size(); ++i) {
      EXPECT_EQ(mentions[i].userId, c.found[i].first) << c.label;
      EXPECT_EQ(mentions[i].startIndex, c.found[i].second) << c.label;
      EXPECT_EQ(mentions[i].length, 1 + mentions[i].username.size()) << c.label;
    }
  }
}

// An "@" needs no letters to open its list, while a ":" needs at least two. Both stop at 24
// characters, and a space ends either query. That is why "@al x :sm" gives the emoji trigger at 6,
// while "@al:sm" stays a mention.
TEST(AutocompleteTrigger, MentionFirstThenEmoji) {
  using K = AutocompleteTrigger::Kind;
  const struct {
    QString before;
    K kind;
    int offset;
    QString query;
  } cases[] = {
      {"@", K::mention, 0, ""},
      {"hi @al", K::mention, 3, "al"},
      {"hi @al ", K::none, -1, ""},
      {"@" + QString(24, 'a'), K::mention, 0, QString(24, 'a')},
      {"@" + QString(25, 'a'), K::none, -1, ""},
      {":s", K::none, -1, ""},
      {":sm", K::emoji, 0, "sm"},
      {"at 10:30", K::emoji, 5, "30"},
      {"@al:sm", K::mention, 0, "al:sm"},  // the "@" query holds the ":"
      {"@al x :sm", K::emoji, 6, "sm"},
      {":" + QString(25, 'a'), K::none, -1, ""},
      {"a: b", K::none, -1, ""},
  };
  for (const auto& c : cases) {
    const auto t = autocompleteTrigger(c.before);
    EXPECT_EQ(t.kind, c.kind) << c.before.toStdString();
    EXPECT_EQ(t.offset, c.offset) << c.before.toStdString();
    EXPECT_EQ(t.query, c.query) << c.before.toStdString();
  }
}

TEST(EmojiSuggestions, BuiltInsFirstThenServerEmojiUpToEight) {
  EXPECT_EQ(builtinShortcodes().size(), 34);
  // The query is in capitals and the shortcode is in small letters, so the match ignores case.
  const auto sm = emojiSuggestions("SM", {});
  ASSERT_FALSE(sm.isEmpty());
  EXPECT_EQ(sm[0].name, "smile");
  EXPECT_EQ(sm[0].insertText, QStringLiteral("\U0001F60A"));

  QList<models::CustomEmojiInfo> server;
  for (int i = 0; i < 10; ++i) {
    // The ids differ in their last digit, and only the second emoji is animated, which its token
    // shows below.
    server.append(emoji(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000001%1").arg(i),
                        QStringLiteral("Zed%1").arg(i), i == 1));
  }
  const auto zed = emojiSuggestions("zed", server);
  // All ten server emoji match, but the list stops at eight and keeps the order they were given
  // in.
  ASSERT_EQ(zed.size(), 8);
  EXPECT_TRUE(zed[0].isCustom);
  EXPECT_EQ(zed[0].name, "Zed0");
  EXPECT_EQ(zed[1].insertText, "<a:Zed1:" + server[1].id + ">");

  // "heart" and "warning" carry the variation selector; mixed lists keep table order first.
  const auto ar = emojiSuggestions("ar", {emoji(kId1, "party")});
  QStringList names;
  for (const auto& r : ar) names.append(r.name);
  // The query matches anywhere in a name, as in "heart" and "sparkles". The server's "party" comes
  // last because it is added after the built-in ones.
  EXPECT_EQ(names, (QStringList{"heart", "star", "warning", "sparkles", "party"}));
  EXPECT_EQ(ar[0].insertText, QStringLiteral("\u2764\uFE0F"));
  EXPECT_TRUE(emojiSuggestions("qqq", {}).isEmpty());
}

}  // namespace
}  // namespace marlune
