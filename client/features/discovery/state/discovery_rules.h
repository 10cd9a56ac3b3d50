#pragma once

#include <QDateTime>
#include <QString>

namespace marlune::discovery_rules {

// A server's age on its card, in whole days since `createdAt`: over 365
// "<y>y ago", over 30 "<mo>mo ago", under one "today", else "<d>d ago".
QString formatDate(const QDateTime& createdAt, const QDateTime& now);
// The same from the seconds between the two.
QString formatAge(qint64 secondsSinceCreation);
// day/month/year in local time without leading zeros.
QString formatFullDate(const QDateTime& createdAt);
// "1 member", "2 members" on a card; the sheet always says "<n> members".
QString cardMemberText(int count);
QString sheetMemberText(int count);
// "1 server found", "0 servers found".
QString countText(int total);
// The next page is wanted once the position reaches 80 % of the extent.
bool wantsNextPage(double position, double maxExtent);

}  // namespace marlune::discovery_rules
