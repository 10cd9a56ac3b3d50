/*
 * Turns a UTC offset into a region name through a table of adjoining hour bands.
 */
#include "core/services/voice/voice_region_resolver.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace marlune::voice {

std::optional<QString> VoiceRegionResolver::currentRegion() {
  const int year = QDate::currentDate().year();
  // Mid-January avoids northern summer time: Berlin gives +1 h even in July.
  const QDateTime midJanuary(QDate(year, 1, 15), QTime(0, 0), Qt::LocalTime);
  return regionForStandardOffset(std::chrono::seconds(midJanuary.offsetFromUtc()));
}

std::optional<QString> VoiceRegionResolver::regionForStandardOffset(std::chrono::seconds offset) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  // Kept fractional for half-hour zones: 19800 s is 330 minutes, or 5.5, hence asia-south.
  const double h = static_cast<double>(minutes) / 60.0;
  struct Band {
    double from;  // inclusive
    double to;    // exclusive
    const char* region;
  };
  static constexpr Band kBands[] = {
      {-10.0, -7.0, "us-west"},     {-7.0, -3.5, "us-east"},      {-3.5, -1.0, "sa-east"},
      {-1.0, 0.5, "eu-west"},       {0.5, 4.5, "eu-central"},     {4.5, 7.5, "asia-south"},
      {7.5, 8.5, "asia-southeast"}, {8.5, 9.5, "asia-northeast"},
  };
  for (const Band& band : kBands) {
    // Half-open bands give a shared edge to one region: -7.0 is us-east, not us-west.
    if (h >= band.from && h < band.to) {
      return QString::fromLatin1(band.region);
    }
  }
  // Outside the table because its upper end, 12.0, is included.
  if (h >= 9.5 && h <= 12.0) {
    return QStringLiteral("oceania");
  }
  return std::nullopt;
}

}  // namespace marlune::voice
