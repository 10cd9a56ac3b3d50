// The voice views' decisions as tables: figures and colours of the debug
// views, the encryption badges, the controls' chip and status line, the
// banner and ribbon, the audio sheet's meter and the push-to-talk key ids.
#include "features/voice/state/voice_view_rules.h"
#include "core/providers/voice/voice_debug.h"
#include "features/games/services/game_detection_service.h"
#include "features/voice/settings/voice_settings_rules.h"

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

namespace marlune::voice {
namespace {

// Each band includes its lower edge, so 4.03 is still excellent and 4.02 only good. A missing
// score gives an empty label and grey instead of the worst band.
TEST(VoiceViewRules, MosBandsAtTheirEdges) {
  const struct {
    std::optional<double> mos;
    const char* label;
    // Written without alpha. `QColor` built from a `QRgb` ignores the alpha bits and is opaque, so
    // these compare equal to opaque colours.
    QRgb color;
  } cases[] = {
      {4.5, "excellent", 0x66BB6A}, {4.03, "excellent", 0x66BB6A}, {4.02, "good", 0x9CCC65},
      {3.6, "good", 0x9CCC65},      {3.59, "fair", 0xFFCA28},      {3.1, "fair", 0xFFCA28},
      {3.09, "poor", 0xFF7043},     {2.58, "poor", 0xFF7043},      {2.57, "bad", 0xEF5350},
      {1.0, "bad", 0xEF5350},       {std::nullopt, "", 0x9E9E9E},
  };
  for (const auto& c : cases) {
    const MosBand band = mosBand(c.mos);
    // A missing score is printed as -1 in a failure message, which no real case here uses.
    EXPECT_EQ(band.label, QString::fromLatin1(c.label)) << c.mos.value_or(-1);
    EXPECT_EQ(band.color, QColor(c.color)) << c.mos.value_or(-1);
  }
  // The score is shown with two decimals, padded if need be, and the word comes from the same
  // bands: 2.9 lies between 2.58 and 3.1, so it is poor.
  EXPECT_EQ(mosText(4.123), QStringLiteral("4.12 / 4.5  excellent"));
  EXPECT_EQ(mosText(2.9), QStringLiteral("2.90 / 4.5  poor"));
}

// Users without a score are skipped, not counted as zero. If nobody has one, the result is empty
// too.
TEST(VoiceViewRules, WorstMosIsTheLowestPresentOne) {
  auto user = [](std::optional<double> mos) {
    InboundUserDebugStats s;
    s.mos = mos;
    return s;
  };
  EXPECT_EQ(worstMos({}), std::nullopt);
  EXPECT_EQ(worstMos({user(std::nullopt)}), std::nullopt);
  EXPECT_EQ(worstMos({user(3.2), user(2.9), user(std::nullopt)}), 2.9);
}

// A limit belongs to the worse colour: 79.9 is still green and 80 is orange, 149.9 is orange and
// 150 is red.
TEST(VoiceViewRules, PingColoursAtTheirEdges) {
  const struct {
    double rtt;
    QRgb color;
  } cases[] = {{0, 0x4CAF50},     {79.9, 0x4CAF50}, {80, 0xFF9800},
               {149.9, 0xFF9800}, {150, 0xF44336},  {900, 0xF44336}};
  for (const auto& c : cases) {
    EXPECT_EQ(pingColor(c.rtt), QColor(c.color)) << c.rtt;
  }
}

TEST(VoiceViewRules, ByteFormatsAndDbovWordsAtTheirEdges) {
  // Units step by 1024 and are chosen before rounding, so one byte short of a megabyte reads
  // "1024.0 KB". Kilobytes get one decimal and megabytes two: 5243 bytes over 5 MB is 5.0050001,
  // which just rounds up to 5.01.
  const struct {
    double bytes;
    const char* text;
  } bytes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {1048575, "1024.0 KB"},
               {1048576, "1.00 MB"},
               {5 * 1048576.0 + 5243, "5.01 MB"}};
  for (const auto& c : bytes) {
    EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  }
  // The scale runs downwards, with 0 the loudest. The upper edges 20, 45 and 80 still belong to
  // the louder word.
  const struct {
    int dbov;
    const char* word;
  } words[] = {{0, "loud"},   {20, "loud"},  {21, "normal speech"}, {45, "normal speech"},
               {46, "quiet"}, {80, "quiet"}, {81, "near silence"},  {127, "near silence"}};
  for (const auto& c : words) {
    EXPECT_EQ(dbovWord(c.dbov), QString::fromLatin1(c.word)) << c.dbov;
  }
  // Eight characters are shown whole. The ninth cuts the id to its first eight and adds dots,
  // which makes the text longer than the id was.
  EXPECT_EQ(shortUserId(QStringLiteral("12345678")), QStringLiteral("12345678"));
  EXPECT_EQ(shortUserId(QStringLiteral("123456789")), QStringLiteral("12345678..."));
}

// The two texts differ only when there are no stats at all: one shows "0%", the other "--".
// Default-constructed stats, with nothing measured yet, read "0.0%" in both.
TEST(VoiceViewRules, PacketLossTextsBeforeAndAfterReadings) {
  VoiceDebugStats none;
  VoiceDebugStats five;
  // 50 lost of 1000 sent is exactly 5.0%, which is not yet alarming. One more lost packet makes
  // 5.1% and is, so the limit itself is excluded.
  five.packetsSent = 1000;
  five.transportLostPackets = 50;
  VoiceDebugStats over = five;
  over.transportLostPackets = 51;
  EXPECT_EQ(transportLossText(std::nullopt), QStringLiteral("0%"));
  EXPECT_EQ(transportLossText(none), QStringLiteral("0.0%"));
  EXPECT_EQ(popoverLossText(std::nullopt), QStringLiteral("--"));
  EXPECT_EQ(popoverLossText(none), QStringLiteral("0.0%"));
  EXPECT_EQ(popoverLossText(five), QStringLiteral("5.0%"));
  EXPECT_FALSE(popoverLossAlarming(five));
  EXPECT_TRUE(popoverLossAlarming(over));
  EXPECT_FALSE(popoverLossAlarming(std::nullopt));
}

// The error needs three things at once: a connected session, no stage and no media key. A missing
// cache fingerprint alone is never flagged in these cases.
TEST(VoiceViewRules, E2eKeyEntryKeepsBothFingerprintsAndFlagsOnlyAMissingMediaKey) {
  const auto ch = std::optional<QString>(QStringLiteral("c1"));
  const auto cache = std::optional<QString>(QStringLiteral("aaaa"));
  const auto media = std::optional<QString>(QStringLiteral("bbbb"));
  const struct {
    // An empty optional stands for no channel or no fingerprint, and a missing fingerprint is
    // shown as "--".
    std::optional<QString> channel, cache, media;
    bool connected, stage;
    const char* text;
    bool error;
  } cases[] = {
      // Different by design: no error.
      {ch, cache, media, true, false, "aaaa → bbbb  v3", false},
      {ch, std::nullopt, media, true, false, "-- → bbbb  v3", false},
      // Connected without a media key: the error colour.
      {ch, cache, std::nullopt, true, false, "aaaa → --  v3", true},
      // A stage has no media key, nor does a session still connecting.
      {ch, cache, std::nullopt, true, true, "aaaa → --  v3", false},
      {ch, cache, std::nullopt, false, false, "aaaa → --  v3", false},
      // Outside a channel: the cache side and version are empty.
      {std::nullopt, cache, std::nullopt, false, false, "-- → --  v0", false},
  };
  for (const auto& c : cases) {
    // Version 3 is passed in each case, yet the one without a channel expects "v0": the version is
    // dropped together with the cached fingerprint.
    const E2eKeyEntry e = e2eKeyEntry(c.channel, c.cache, 3, c.media, c.connected, c.stage);
    // The arrow is not a Latin-1 character, so the expected text must be read as UTF-8.
    EXPECT_EQ(e.text, QString::fromUtf8(c.text));
    EXPECT_EQ(e.error, c.error) << c.text;
  }
}

// The samples are spread evenly over the width and scaled between the lowest and the highest
// value. As y grows downwards, 0 is the top edge and 48 the bottom.
TEST(VoiceViewRules, SparklinePoints) {
  EXPECT_TRUE(sparklinePoints({}, 100, 48).empty());
  // One sample sits at the middle of the bottom edge.
  auto one = sparklinePoints({5}, 100, 48);
  // A single sample has no spacing to divide the width by, so it is a case of its own, placed at
  // half of 100.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].x(), 50);
  EXPECT_DOUBLE_EQ(one[0].y(), 48);
  // Equal samples run along the bottom edge.
  for (const QPointF& p : sparklinePoints({7, 7, 7}, 100, 48)) {
    // Equal samples leave a range of zero, which must not be divided by. They go to the bottom,
    // not to the middle or the top.
    EXPECT_DOUBLE_EQ(p.y(), 48);
  }
  // Three samples over a width of 100 sit 50 apart. The value 5 is halfway from 0 to 10, so it
  // lands at half the height, 24.
  auto rising = sparklinePoints({0, 5, 10}, 100, 48);
  ASSERT_EQ(rising.size(), 3u);
  EXPECT_DOUBLE_EQ(rising[0].x(), 0);
  EXPECT_DOUBLE_EQ(rising[1].x(), 50);
  EXPECT_DOUBLE_EQ(rising[2].x(), 100);
  EXPECT_DOUBLE_EQ(rising[1].y(), 24);
  EXPECT_DOUBLE_EQ(rising[2].y(), 0);
  // A negative sample falls below the canvas (the bottom is clamped at 0).
  auto negative = sparklinePoints({-10, 10}, 100, 48);
  EXPECT_GT(negative[0].y(), 48);
}

// Epoch 0 is a real epoch; only a missing one means that the connection is still being secured. A
// stage shows as not encrypted whatever its epoch.
TEST(VoiceViewRules, EncryptionBadgesWaitForAnEpoch) {
  const struct {
    bool stage;
    std::optional<std::uint64_t> epoch;
    const char* privacy;
    const char* popover;
  } cases[] = {
      {false, std::nullopt, "Securing voice connection…", "Securing voice connection…"},
      {false, 0, "End-to-end encrypted", "E2E Encrypted"},
      {false, 7, "End-to-end encrypted", "E2E Encrypted"},
      {true, std::nullopt, "Not end-to-end encrypted", "Not encrypted"},
      {true, 3, "Not end-to-end encrypted", "Not encrypted"},
  };
  for (const auto& c : cases) {
    // The badge is decided once and worded twice: the flag picks the popover's shorter text,
    // although the waiting text is the same in both places.
    const EncryptionBadge badge = encryptionBadge(c.stage, c.epoch);
    EXPECT_EQ(encryptionBadgeText(badge, false), QString::fromUtf8(c.privacy));
    EXPECT_EQ(encryptionBadgeText(badge, true), QString::fromUtf8(c.popover));
  }
}

TEST(VoiceViewRules, PrivacyCodeTexts) {
  // The members are sorted into the key, so the same people in another order give the same key.
  EXPECT_EQ(rosterKey(QStringLiteral("c"), {QStringLiteral("b"), QStringLiteral("a")}),
            QStringLiteral("c|a,b"));
  // The checks run in a fixed order: an error text wins over computing, and computing wins over
  // being alone. Only when none of these holds is the key exchange still awaited.
  EXPECT_EQ(privacyStatusLine(QStringLiteral("boom"), true, true), QStringLiteral("boom"));
  EXPECT_EQ(privacyStatusLine(std::nullopt, true, true), QStringLiteral("Computing privacy code…"));
  EXPECT_EQ(privacyStatusLine(std::nullopt, false, true),
            QStringLiteral("You are the only one in this call."));
  EXPECT_EQ(privacyStatusLine(std::nullopt, false, false),
            QStringLiteral("Waiting for key exchange…"));
  const QString code = QStringLiteral("12345 67890 12345\n67890 12345 67890");
  // The line break is removed along with the spaces, which leaves the thirty digits in one run.
  EXPECT_EQ(compactPrivacyCode(code), QStringLiteral("123456789012345678901234567890"));
  EXPECT_EQ(epochText(std::nullopt), QStringLiteral("not converged"));
  EXPECT_EQ(epochText(12), QStringLiteral("12"));
}

// A missing status text hides the chip, but an empty one still counts as connecting. Once
// connected, the text no longer matters to the layout.
TEST(VoiceViewRules, ChipLayoutAndStatusLine) {
  EXPECT_EQ(chipLayout(false, std::nullopt), ChipLayout::hidden);
  EXPECT_EQ(chipLayout(false, QString()), ChipLayout::connecting);
  EXPECT_EQ(chipLayout(false, QStringLiteral("Contacting server…")), ChipLayout::connecting);
  EXPECT_EQ(chipLayout(true, QStringLiteral("x")), ChipLayout::connected);
  EXPECT_EQ(chipLayout(true, std::nullopt), ChipLayout::connected);
  // The rows follow the order of precedence: muted, deafened, the user's own description, then the
  // presence word. "offline" reads "Invisible", and without a signed-in user the line falls back
  // to "Online".
  const struct {
    bool muted, deafened;
    const char* description;
    const char* presence;
    bool signedIn;
    const char* line;
  } cases[] = {
      {true, true, "afk", "busy", true, "Muted"},
      {false, true, "afk", "busy", true, "Deafened"},
      {false, false, "afk", "busy", true, "afk"},
      {false, false, "", "online", true, "Online"},
      {false, false, "", "away", true, "Away"},
      {false, false, "", "busy", true, "Busy"},
      {false, false, "", "offline", true, "Invisible"},
      {false, false, "", "", false, "Online"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voiceStatusLine(c.muted, c.deafened, QString::fromLatin1(c.description),
                              QString::fromLatin1(c.presence), c.signedIn),
              QString::fromLatin1(c.line));
  }
}

TEST(VoiceViewRules, GoLiveOffersTheFirstGameWithAWindow) {
  auto game = [](const char* id, std::optional<std::int64_t> window) {
    games::DetectedGame g;
    g.entry.id = QString::fromLatin1(id);
    // The name is the id in upper case, so the expected result would show it if the two were
    // swapped.
    g.entry.name = QString::fromLatin1(id).toUpper();
    g.windowHandle = window;
    return g;
  };
  EXPECT_EQ(pickGoLiveGame({}), std::nullopt);
  EXPECT_EQ(pickGoLiveGame({game("a", std::nullopt)}), std::nullopt);
  // The first game in the list with a window wins: a is passed over for having none, and c is not
  // reached. The handle's value plays no part.
  EXPECT_EQ(pickGoLiveGame({game("a", std::nullopt), game("b", 42), game("c", 7)}),
            (GoLiveGame{QStringLiteral("b"), QStringLiteral("B"), 42}));
  EXPECT_EQ(goLiveLabel(QStringLiteral("Chess")), QStringLiteral("Go Live · Chess"));
}

TEST(VoiceViewRules, BannerAndRibbon) {
  // The one combination here that shows the banner. Each of the four lines below flips a single
  // argument, and each flip alone is enough to hide it.
  EXPECT_TRUE(bannerShown(false, false, true, false));
  EXPECT_FALSE(bannerShown(true, false, true, false));
  EXPECT_FALSE(bannerShown(false, true, true, false));
  EXPECT_FALSE(bannerShown(false, false, false, false));
  EXPECT_FALSE(bannerShown(false, false, true, true));
  EXPECT_EQ(bannerText(true, QStringLiteral("bob")), QStringLiteral("Rejoin call with bob?"));
  EXPECT_EQ(bannerText(false, QStringLiteral("Lounge")), QStringLiteral("Reconnect to Lounge?"));
  // Without a first number nothing is due. Otherwise the second must have gone past it: 3 against
  // 3 is not yet due, 4 is.
  EXPECT_FALSE(autoRejoinDue(std::nullopt, 3));
  EXPECT_FALSE(autoRejoinDue(3, 3));
  EXPECT_FALSE(autoRejoinDue(3, 2));
  EXPECT_TRUE(autoRejoinDue(3, 4));
  EXPECT_EQ(ribbonTitle(std::nullopt), QStringLiteral("Voice connected"));
  EXPECT_EQ(ribbonTitle(QStringLiteral("Call with bob")), QStringLiteral("Call with bob"));
}

TEST(VoiceViewRules, AudioSheetMeterAndThreshold) {
  // A change counts from 0.01 on, in either direction, so 0.005 is too small and a drop of 0.02
  // counts like a rise.
  EXPECT_FALSE(levelMoved(0.300, 0.305));
  EXPECT_TRUE(levelMoved(0.300, 0.320));
  EXPECT_TRUE(levelMoved(0.300, 0.310));
  EXPECT_TRUE(levelMoved(0.320, 0.300));
  const QColor primary(0x123456);
  // The first stop keeps the primary colour at each level. The middle turns orange only above 0.7
  // and the end red only above 0.9; the limits themselves do not change anything.
  const struct {
    double level;
    QColor mid, end;
  } stops[] = {{0.5, primary, primary},
               {0.7, primary, primary},
               {0.71, QColor(0xFF9800), primary},
               {0.9, QColor(0xFF9800), primary},
               {0.91, QColor(0xFF9800), QColor(0xF44336)}};
  for (const auto& c : stops) {
    const auto s = levelMeterStops(c.level, primary);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], primary);
    EXPECT_EQ(s[1], c.mid) << c.level;
    EXPECT_EQ(s[2], c.end) << c.level;
  }
  // The text treats 0.5 as the full scale, so 0.01 is 2%.
  EXPECT_EQ(thresholdPercentText(0.01), QStringLiteral("2%"));
  EXPECT_EQ(thresholdPercentText(0.5), QStringLiteral("100%"));
  EXPECT_EQ(thresholdPercentText(0), QStringLiteral("0%"));
  // The marker uses the plain level scale, unlike the percentage: 0.5 of 200 is 100, less one
  // pixel. At 0 it therefore lands at -1, just outside the left edge.
  EXPECT_DOUBLE_EQ(thresholdMarkerX(0.5, 200), 99);
  EXPECT_DOUBLE_EQ(thresholdMarkerX(0, 200), -1);
  EXPECT_EQ(pttSubtitle(true, 0x20), QStringLiteral("Hold Space to talk"));
  // The right-hand key is named without its side. With push-to-talk off, the line below shows that
  // the key is not mentioned.
  EXPECT_EQ(pttSubtitle(true, kKeyControlRight), QStringLiteral("Hold Ctrl to talk"));
  EXPECT_EQ(pttSubtitle(false, 0x20), QStringLiteral("Voice activation is active"));
}

// Qt reports the same key for the left and right modifier, so the native codes decide the side.
// AltGr counts as the right Alt.
TEST(VoiceViewRules, PushToTalkKeyIdsTellLeftFromRight) {
  // Qt key, xkb keycode, keysym.
  const struct {
    int key;
    // Zero means that the code is not known. Either code alone is enough to find the side; with
    // neither, Control falls back to the left one.
    std::uint32_t code, sym;
    // Must be 64 bits wide, as the ids of modifiers and function keys do not fit in 32.
    std::int64_t id;
    const char* name;
  } cases[] = {
      {Qt::Key_Control, 37, 0xffe3, 0x200000100, "Ctrl"},
      {Qt::Key_Control, 105, 0xffe4, 0x200000101, "Ctrl"},
      {Qt::Key_Shift, 50, 0xffe1, 0x200000102, "Shift"},
      {Qt::Key_Shift, 62, 0xffe2, 0x200000103, "Shift"},
      {Qt::Key_Alt, 64, 0xffe9, 0x200000104, "Alt"},
      {Qt::Key_Alt, 108, 0xffea, 0x200000105, "Alt"},
      {Qt::Key_AltGr, 108, 0xfe03, 0x200000105, "Alt"},
      // Only one of the two native codes known.
      {Qt::Key_Control, 105, 0, 0x200000101, "Ctrl"},
      {Qt::Key_Shift, 0, 0xffe2, 0x200000103, "Shift"},
      {Qt::Key_Control, 0, 0, 0x200000100, "Ctrl"},
      // Printable keys by their lower-case code point.
      {Qt::Key_Space, 65, 0x20, 32, "Space"},
      {Qt::Key_QuoteLeft, 49, 0x60, 96, "`"},
      {Qt::Key_A, 38, 0x61, 0x61, "A"},
      {Qt::Key_5, 14, 0x35, 0x35, "5"},
      {Qt::Key_F5, 71, 0xffc2, 0x100000805, "F5"},
      {Qt::Key_F12, 96, 0xffc9, 0x10000080c, "F12"},
      {Qt::Key_Escape, 9, 0xff1b, 0x10000001b, "Escape"},
      {Qt::Key_Up, 111, 0xff52, 0x100000304, "Arrow Up"},
      {Qt::Key_Meta, 134, 0xffec, 0x200000107, "Meta"},
  };
  for (const auto& c : cases) {
    const std::int64_t id = pttKeyId(c.key, c.code, c.sym);
    EXPECT_EQ(id, c.id) << std::hex << c.key << " " << c.code;
    // The name is looked up from the id alone, so both sides of a modifier share one, and a letter
    // stored in lower case is shown in upper case.
    EXPECT_EQ(pttKeyName(id), QString::fromLatin1(c.name)) << std::hex << c.id;
  }
  // No key at all gives 0, which none of the keys above has as its id.
  EXPECT_EQ(pttKeyId(0, 0, 0), 0);
}

}  // namespace
}  // namespace marlune::voice
