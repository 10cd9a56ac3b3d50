// Precompiled for the view library: its C++ types and the QML cache, whose
// compiled bindings include these Qt QML headers in every file.
#pragma once

#include "core/pch.h"

#include <QtQml/qqmlprivate.h>
#include <qqmlintegration.h>
#include <QDateTime>
#include <QJSEngine>
#include <QJSPrimitiveValue>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

#include <cmath>
#include <limits>
#include <type_traits>
