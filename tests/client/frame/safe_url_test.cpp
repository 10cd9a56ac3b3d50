/*
 * Checks the text rules for links, images and names: which addresses are accepted, when a link's
 * text names a different host than its target, and when a name is blank to the eye.
 */
#include "core/utils/safe_url.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// The input is taken as it is: a leading space is refused and not trimmed, and a missing scheme is
// not filled in. The scheme's case does not matter.
TEST(ParseSafeHttpUrl, AcceptsOnlyWebAddressesWithAHost) {
  struct Case {
    const char* text;
    bool accepted;
  };
  for (const Case& c : {
           Case{"https://example.com/a?b=1#c", true},
           Case{"HTTP://Example.com", true},
           Case{"", false},
           Case{"javascript:alert(1)", false},
           Case{"file:///etc/passwd", false},
           Case{"https:///nohost", false},
           Case{"mailto:a@example.com", false},
           Case{"https://exa mple.com", false},
           Case{" https://example.com", false},
           Case{"example.com", false},
       }) {
    EXPECT_EQ(parseSafeHttpUrl(QString::fromUtf8(c.text)).has_value(), c.accepted) << c.text;
  }
}

// Text without a recognisable host is not misleading, and "1.5" does not count as a host despite
// its dot. A scheme is not needed, and case, path and port are left out of the comparison.
TEST(LinkTextLooksMisleading, AsksOnlyWhenTheTextNamesAnotherHost) {
  struct Case {
    const char* text;
    const char* target;
    bool misleading;
  };
  for (const Case& c : {
           Case{"https://example.com/page", "https://example.com/page", false},
           Case{"EXAMPLE.com", "https://example.com/x", false},
           Case{"  ", "https://example.com", false},
           Case{"click here", "https://evil.test", false},
           Case{"https://bank.com", "https://evil.test/login", true},
           Case{"bank.com/login", "https://evil.test/login", true},
           Case{"bank.com:8443", "https://bank.com", false},
           // Subdomains are other hosts.
           Case{"example.com", "https://www.example.com", true},
           Case{"1.5", "https://example.com", false},
       }) {
    const QUrl target(QString::fromUtf8(c.target));
    EXPECT_EQ(linkTextLooksMisleading(QString::fromUtf8(c.text), target), c.misleading)
        << c.text << " -> " << c.target;
  }
}

TEST(IsValidImageUrl, WebSchemesOnlyHostMayBeEmpty) {
  EXPECT_TRUE(isValidImageUrl(QStringLiteral("https://cdn.example.com/a.png")));
  EXPECT_TRUE(isValidImageUrl(QStringLiteral("https:///a.png")));
  EXPECT_FALSE(isValidImageUrl(QVariant()));
  EXPECT_FALSE(isValidImageUrl(QString()));
  EXPECT_FALSE(isValidImageUrl(QStringLiteral("file:///a.png")));
  EXPECT_FALSE(isValidImageUrl(QStringLiteral("data:image/png;base64,AAAA")));
}

TEST(Names, ZeroWidthCharactersDoNotCount) {
  const QString invisible = QStringLiteral(" \u200B\u200C \u200D\uFEFF\u2060 ");
  EXPECT_TRUE(isVisuallyEmpty(invisible));
  EXPECT_TRUE(isVisuallyEmpty(QString()));
  EXPECT_FALSE(isVisuallyEmpty(QStringLiteral("\u200Ba")));
  // Outer spaces go even when zero-width characters hide them: the last space here becomes an
  // outer one only once U+2060 is removed.
  EXPECT_EQ(sanitizeName(QStringLiteral("  gen\u200Deral \u2060")), QStringLiteral("general"));
}

}  // namespace
}  // namespace marlune
