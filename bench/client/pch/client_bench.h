#pragma once

// What the client's benchmarks parse first: Qt's core, GUI and QML classes,
// and the client's state and API client headers. (Not Google Benchmark:
// some benchmarks time themselves, and its header registers a static
// initializer from its library.)

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include "core/services/api/grpc_client.h"
#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
