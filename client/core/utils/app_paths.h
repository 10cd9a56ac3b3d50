#pragma once

#include <QString>

namespace marlune {

// The per-user application-support directory (log directory, message cache,
// image caches all live below it). Created on first use.
QString appSupportDirectory();

}  // namespace marlune
