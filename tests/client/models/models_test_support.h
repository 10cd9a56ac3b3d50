#pragma once

#include "wire_test_support.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace marlune::models::test {

using ::marlune::testing::useFixedLocalZone;

// Set once before main, so no local-time read can come first whatever the test order.
inline const bool kFixedLocalZone = (useFixedLocalZone(), true);

// The local wall-clock text of a date-time, to the second.
inline QString localText(const QDateTime& t) {
  return t.toLocalTime().toString(Qt::ISODate);
}

using ::marlune::testing::withVarint;

}  // namespace marlune::models::test
