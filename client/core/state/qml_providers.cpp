/*
 * Lets QML reach providers by name through one process-wide container pointer. A direct read
 * returns the current object and keeps no watch on it, while a reference object holds its provider
 * and reads again after each invalidation. Both paths log an exception derived from
 * `std::exception` instead of passing it to QML, and both mark the object as owned by C++.
 */
#include "core/state/qml_providers.h"

#include "core/utils/log.h"

#include <QQmlEngine>

namespace marlune::state {
namespace {
// A QPointer, so it turns null when the container is destroyed and later reads take the
// no-container path.
QPointer<ProviderContainer>& containerSlot() {
  static QPointer<ProviderContainer> slot;
  return slot;
}
}  // namespace

void ProvidersQml::setContainer(ProviderContainer* container) {
  containerSlot() = container;
}

ProviderContainer* ProvidersQml::container() {
  return containerSlot();
}

ProvidersQml::ProvidersQml() {
  // The signal is forwarded only if the container is already set when the singleton is
  // constructed.
  if (ProviderContainer* c = container()) {
    connect(c, &ProviderContainer::invalidated, this, &ProvidersQml::invalidated);
  }
}

ProvidersQml* ProvidersQml::create(QQmlEngine*, QJSEngine*) {
  return new ProvidersQml();
}

QObject* ProvidersQml::read(const QString& name, const QVariant& key) {
  ProviderContainer* c = container();
  if (c == nullptr) {
    log(QStringLiteral("No provider container for ") + name, QStringLiteral("Providers"),
        {.level = 900});
    return nullptr;
  }
  QObject* object = nullptr;
  try {
    object = c->readByName(name, key);
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to read provider ") + name, QStringLiteral("Providers"),
        {.error = errorText(e), .level = 1000});
    return nullptr;
  }
  if (object == nullptr) {
    log(QStringLiteral("Unknown provider ") + name, QStringLiteral("Providers"), {.level = 900});
    return nullptr;
  }
  // The container owns it; QML must never collect it.
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

ProviderRef::ProviderRef(QObject* parent) : QObject(parent) {
  if (ProviderContainer* c = ProvidersQml::container()) {
    // Queued, so the re-read waits for the event loop instead of running inside the container's
    // emit, where it could recreate a provider midway through an invalidation.
    connect(
        c, &ProviderContainer::invalidated, this,
        [this](const QString&) {
          // The object may be on its way out even when the names differ (a
          // dependency went); re-reading is cheap.
          refresh();
        },
        Qt::QueuedConnection);
  }
}

void ProviderRef::setName(const QString& name) {
  if (name == name_) {
    return;
  }
  name_ = name;
  emit nameChanged();
  refresh();
}

void ProviderRef::setKey(const QVariant& key) {
  if (key == key_) {
    return;
  }
  key_ = key;
  emit keyChanged();
  refresh();
}

// `next` stays null without a container, with an empty name or when the read throws, and `object`
// then becomes null too.
void ProviderRef::refresh() {
  QObject* next = nullptr;
  ProviderContainer* c = ProvidersQml::container();
  if (c != nullptr && !name_.isEmpty()) {
    try {
      next = c->readByName(name_, key_);
      // The new watch first, so a member watched before and after is never let go.
      Subscription hold = next != nullptr ? c->holdByName(name_, key_) : Subscription();
      hold_ = std::move(hold);
    } catch (const std::exception& e) {
      log(QStringLiteral("Failed to read provider ") + name_, QStringLiteral("Providers"),
          {.error = errorText(e), .level = 1000});
    }
  }
  if (next != nullptr) {
    QQmlEngine::setObjectOwnership(next, QQmlEngine::CppOwnership);
  }
  // Invalidation of an unrelated provider also leads here; the same pointer coming back emits
  // nothing, so bindings are not re-evaluated.
  if (next != object_.data()) {
    object_ = next;
    emit objectChanged();
  }
}

}  // namespace marlune::state
