// The emoji picker's lists: groups with and without a selected server, the
// search order, the tokens a pick hands over.
#include "features/chat/emoji/emoji_picker_rules.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace marlune {
namespace {

// Checks which groups the picker shows, in what order, and what each entry inserts. The inputs
// hold four emoji from three servers, a function that turns a server id into a name, and an
// optional selected server. Each test asks for sections with a search text and those inputs, then
// compares headings and names, so grouping, filtering and order are checked together.
models::CustomEmojiInfo emoji(const QString& server, const QString& name, int n,
                              bool animated = false) {
  // The number is padded with zeros to twelve digits, so 1 ends up as 000000000001 and the id has
  // the full length a token needs.
  return {QStringLiteral("0a1b2c3d-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')),
          server,
          name,
          "https://cdn.test/" + name + ".png",
          animated,
          {}};
}

QStringList headings(const QList<EmojiPickerSection>& sections) {
  QStringList out;
  for (const auto& s : sections) out << s.heading;
  return out;
}
QStringList names(const EmojiPickerSection& section) {
  QStringList out;
  for (const auto& i : section.items) out << i.name;
  return out;
}

// The emoji of s2 stand on both sides of the one from s1, so a correct result has to gather them
// into one group instead of starting a new one at each change.
EmojiPickerInputs inputs(std::optional<QString> selected) {
  EmojiPickerInputs in;
  in.selectedServerId = std::move(selected);
  in.emojis = {emoji("s2", "party_parrot", 1, true), emoji("s1", "HeartCat", 2),
               emoji("s2", "blob_heart", 3), emoji("s3", "wave_hi", 4)};
  in.serverName = [](const QString& id) -> std::optional<QString> {
    if (id == "s1") return QStringLiteral("Night Owl Studio");
    if (id == "s2") return QStringLiteral("Pixel Garden");
    return std::nullopt;  // s3 is not in the servers state
  };
  return in;
}

TEST(EmojiPickerSections, BuiltinTableInItsOrder) {
  // The later tests rely on this order and size, since matches from the built-in table are listed
  // in table order.
  const auto& table = pickerBuiltinEmoji();
  ASSERT_EQ(table.size(), 40);
  EXPECT_STREQ(table.first().name, "grinning");
  EXPECT_STREQ(table.last().name, "see no evil");
  // peace and red heart carry the variation selector.
  EXPECT_EQ(QString::fromUtf8(table[24].emoji), QString::fromUtf8("\u270C\uFE0F"));
  EXPECT_EQ(QString::fromUtf8(table[26].emoji), QString::fromUtf8("\u2764\uFE0F"));
}

TEST(EmojiPickerSections, GroupsWithAndWithoutASelectedServer) {
  // Without a selection: one group per server in the order they first occur.
  const auto all = emojiPickerSections("", inputs(std::nullopt));
  // s2 leads because its emoji is first in the input. s3 has no known name, so its group gets the
  // plain heading "Server".
  EXPECT_EQ(headings(all),
            (QStringList{"Pixel Garden", "Night Owl Studio", "Server", "Common Emoji"}));
  EXPECT_EQ(names(all[0]), (QStringList{"party_parrot", "blob_heart"}));
  EXPECT_EQ(all[3].items.size(), 40);

  // With one: only that server's, under "Server Emoji".
  const auto one = emojiPickerSections("", inputs(QStringLiteral("s2")));
  // The selected server's name is not used as the heading, and emoji from other servers are left
  // out.
  EXPECT_EQ(headings(one), (QStringList{"Server Emoji", "Common Emoji"}));
  EXPECT_EQ(names(one[0]), (QStringList{"party_parrot", "blob_heart"}));

  // A selected server without emoji shows only the common ones.
  EXPECT_EQ(headings(emojiPickerSections("", inputs(QStringLiteral("s9")))),
            QStringList{"Common Emoji"});
}

TEST(EmojiPickerSections, SearchOrderAndNothingFound) {
  const auto hearts = emojiPickerSections("Heart", inputs(std::nullopt));
  // The order differs from the unfiltered list: party_parrot no longer matches, so the first hit
  // is HeartCat from s1 and its server moves to the front. The capital in the query makes no
  // difference.
  EXPECT_EQ(headings(hearts), (QStringList{"Night Owl Studio", "Pixel Garden", "Common Emoji"}));
  EXPECT_EQ(names(hearts[0]), QStringList{"HeartCat"});
  EXPECT_EQ(names(hearts[1]), QStringList{"blob_heart"});
  EXPECT_EQ(names(hearts[2]), (QStringList{"heart eyes", "red heart", "purple heart", "blue heart",
                                           "green heart", "broken heart"}));

  const auto selected = emojiPickerSections("heart", inputs(QStringLiteral("s1")));
  EXPECT_EQ(headings(selected), (QStringList{"Server Emoji", "Common Emoji"}));
  // blob_heart also matches the search but belongs to s2, so selecting s1 hides it.
  EXPECT_EQ(names(selected[0]), QStringList{"HeartCat"});

  // Groups without a match are dropped, so a search that finds nothing gives no sections at all.
  EXPECT_TRUE(emojiPickerSections("zzz", inputs(std::nullopt)).isEmpty());
  // Only server emoji match: no common group.
  EXPECT_EQ(headings(emojiPickerSections("parrot", inputs(std::nullopt))),
            QStringList{"Pixel Garden"});
}

TEST(EmojiPickerSections, WhatAPickHandsOver) {
  const auto sections = emojiPickerSections("", inputs(QStringLiteral("s2")));
  // This refers to an entry inside sections, so sections must stay alive and unchanged while it is
  // used.
  const EmojiPickerItem& animated = sections[0].items[0];
  EXPECT_TRUE(animated.isCustom);
  // A custom emoji hands over its token, with the "a" because this one is animated.
  EXPECT_EQ(animated.insertText, "<a:party_parrot:0a1b2c3d-0000-4000-8000-000000000001>");
  EXPECT_EQ(animated.tooltip, ":party_parrot:");
  EXPECT_EQ(animated.imageUrl, "https://cdn.test/party_parrot.png");
  EXPECT_EQ(sections[0].items[1].insertText, "<:blob_heart:0a1b2c3d-0000-4000-8000-000000000003>");
  const EmojiPickerItem& grinning = sections[1].items[0];
  EXPECT_FALSE(grinning.isCustom);
  // A built-in emoji hands over the character itself, and its tooltip is the name without colons.
  EXPECT_EQ(grinning.insertText, QString::fromUtf8("\U0001F600"));
  EXPECT_EQ(grinning.tooltip, "grinning");
}

}  // namespace
}  // namespace marlune
