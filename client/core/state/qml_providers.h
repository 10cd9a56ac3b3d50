#pragma once

#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

namespace marlune::state {

// The one way views reach providers: `Providers.read("authState")`, or
// `Providers.read("chatState", channelId)` for a family member.
class ProvidersQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Providers)
  QML_SINGLETON
 public:
  // The container views read from; set once at start-up, before QML loads.
  static void setContainer(ProviderContainer* container);
  static ProviderContainer* container();
  static ProvidersQml* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  Q_INVOKABLE QObject* read(const QString& name, const QVariant& key = {});

 signals:
  void invalidated(const QString& name);

 private:
  ProvidersQml();
};

// A provider reference that follows invalidation: `object` is replaced when
// the provider is rebuilt, so bindings on it stay current. It watches what it
// refers to, so an auto-dispose family member lives while a view shows it.
//   ProviderRef { id: auth; name: "authState" }   Text { text: auth.object.state.email }
class ProviderRef : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QVariant key READ key WRITE setKey NOTIFY keyChanged)
  Q_PROPERTY(QObject* object READ object NOTIFY objectChanged)
 public:
  explicit ProviderRef(QObject* parent = nullptr);
  QString name() const { return name_; }
  void setName(const QString& name);
  QVariant key() const { return key_; }
  void setKey(const QVariant& key);
  QObject* object() const { return object_; }

 signals:
  void nameChanged();
  void keyChanged();
  void objectChanged();

 private:
  void refresh();
  QString name_;
  QVariant key_;
  QPointer<QObject> object_;
  Subscription hold_;
};

}  // namespace marlune::state
