// Links from any message: the safe-link checks and invite codes. An accepted
// code always has the code's own shape, and a safe link is http(s) with a host.
#include <QRegularExpression>
#include <QString>

#include "core/services/desktop/invite_link.h"
#include "core/utils/safe_url.h"
#include "fuzz_support.h"

using marlune::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QRegularExpression codeShape(QStringLiteral("^[A-Za-z0-9-]{4,64}$"));
  marlune::fuzz::Input in(data, size);
  // Two texts: a visible link text and the link itself.
  const auto first = in.take(in.byte());
  const auto second = in.rest();
  const QString text = QString::fromUtf8(first.data(), static_cast<qsizetype>(first.size()));
  const QString link = QString::fromUtf8(second.data(), static_cast<qsizetype>(second.size()));

  if (const auto url = marlune::parseSafeHttpUrl(link)) {
    const QString scheme = url->scheme().toLower();
    require(scheme == QLatin1String("http") || scheme == QLatin1String("https"),
            "a safe link with another scheme");
    require(!url->host().isEmpty(), "a safe link without a host");
    (void)marlune::linkTextLooksMisleading(text, *url);
  }
  (void)marlune::isValidImageUrl(QVariant(link));
  (void)marlune::isVisuallyEmpty(link);
  (void)marlune::sanitizeName(link);

  for (const QString& host : {QStringLiteral("marlune.example"), text}) {
    if (const auto code = marlune::inviteCodeFromLink(link, host)) {
      require(codeShape.match(*code).hasMatch(), "an invite code of the wrong shape");
    }
  }
  (void)marlune::ownSchemeLinkFromArguments({text, link});
  return 0;
}
