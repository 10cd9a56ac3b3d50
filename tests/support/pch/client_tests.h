// Precompiled for every client test executable: GoogleTest, Qt's core and
// the client's state and coroutine headers most tests include.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
