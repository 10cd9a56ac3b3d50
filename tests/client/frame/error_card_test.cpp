/*
 * Checks how buildErrorCard turns a caller's title, a raw error string and an operation key into a
 * kind, a title and a message. In the network, permission and not-found rows the kind brings its
 * own title; the generic cards keep the title passed in. The message is a readable form of the raw
 * error, or the operation's own sentence when the error is too long to show.
 */
#include "shared/widgets/error_card_choice.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

TEST(BuildErrorCard, ChoosesTheVariantFromTheRawWords) {
  struct Case {
    const char* raw;
    ErrorCardKind kind;
    const char* title;
    const char* message;
  };
  // The first row holds both "timeout" and "not found", so it fails if the order of those two
  // tests is swapped.
  for (const Case& c : {
           // Network words are tested first.
           Case{"timeout: channel not found", ErrorCardKind::network, "Connection Error",
                "Request timed out. The server might be busy, please try again."},
           Case{"gRPC Error (code: 14, codeName: UNAVAILABLE, message: x)", ErrorCardKind::network,
                "Connection Error",
                "Can't connect to server. Please check your internet connection and try again."},
           Case{"permission denied", ErrorCardKind::permission, "Permission Denied",
                "You don't have permission to do that."},
           Case{"Unauthorized", ErrorCardKind::permission, "Permission Denied", "Unauthorized."},
           Case{"channel not found", ErrorCardKind::notFound, "Not Found",
                "This channel no longer exists or was deleted."},
           Case{"boom", ErrorCardKind::generic, "Failed to load channels", "Boom."},
       }) {
    // Title and operation key are the same for each row, so only the raw text can change the card.
    const ErrorCardChoice choice =
        buildErrorCard(QStringLiteral("Failed to load channels"), QString::fromUtf8(c.raw),
                       QStringLiteral("load_channels"));
    EXPECT_EQ(choice.kind, c.kind) << c.raw;
    EXPECT_EQ(choice.title, QString::fromUtf8(c.title)) << c.raw;
    EXPECT_EQ(choice.message, QString::fromUtf8(c.message)) << c.raw;
  }
}

TEST(BuildErrorCard, GenericCardTakesTheOperationTextForLongErrors) {
  // 120 letters match no known word and are too long to show, so load_messages supplies the
  // sentence.
  const ErrorCardChoice choice =
      buildErrorCard(QStringLiteral("Failed to load messages"), QString(120, QLatin1Char('z')),
                     QStringLiteral("load_messages"));
  EXPECT_EQ(choice.kind, ErrorCardKind::generic);
  EXPECT_EQ(choice.title, QStringLiteral("Failed to load messages"));
  EXPECT_EQ(choice.message,
            QStringLiteral("Failed to load messages. Please check your connection."));
  EXPECT_EQ(choice.icon, QStringLiteral("error-outline"));
}

}  // namespace
}  // namespace marlune
