#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

// A third of the core's sources talk to the server: the API client, every
// operation's types and the wire messages behind them.
#include "core/services/api/grpc_client.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
