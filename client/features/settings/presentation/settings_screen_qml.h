#pragma once

#include "core/state/qml_providers.h"
#include "features/settings/state/section_anchors.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

class QQmlEngine;
class QJSEngine;
#include <QQuickItem>

namespace marlune {

// The user settings screen's rules for views: the sections by key
// ("myAccount", …, "voiceAndVideo"), their search, the version footer's
// texts and the anchors' targets.
class SettingsScreenFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SettingsScreenForms)
  QML_SINGLETON
  Q_PROPERTY(QStringList sectionKeys READ sectionKeys CONSTANT)
  Q_PROPERTY(QStringList narrowSectionKeys READ narrowSectionKeys CONSTANT)
  Q_PROPERTY(QString appName READ appName CONSTANT)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
  Q_PROPERTY(QString osVersion READ osVersion CONSTANT)
 public:
  static SettingsScreenFormsQml* create(QQmlEngine*, QJSEngine*) {
    return new SettingsScreenFormsQml();
  }

  static QStringList sectionKeys();
  static QStringList narrowSectionKeys();
  // From the build.
  static QString appName();
  static QString appVersion();
  static QString buildNumber();
  // The operating system's own name and version (`QSysInfo`).
  static QString osVersion();

  Q_INVOKABLE static QString label(const QString& section);
  Q_INVOKABLE static QString iconName(const QString& section);
  Q_INVOKABLE static bool userSettings(const QString& section);
  // Whether the section is listed for the trimmed query.
  Q_INVOKABLE static bool matches(const QString& section, const QString& query);
  // Whether any of `sections` is listed for the query.
  Q_INVOKABLE static bool anyMatches(const QStringList& sections, const QString& query);
  Q_INVOKABLE static QString footerFirstLine(const QString& name, const QString& version,
                                             const QString& build);
  Q_INVOKABLE static QString footerSecondLine(const QString& osVersion);
  // The view named `anchorKey` inside `root`; none, after a warning in the
  // log naming the anchor's label, when it is not in the tree.
  Q_INVOKABLE static QQuickItem* anchorTarget(QQuickItem* root, const QString& anchorKey,
                                              const QString& label);

 private:
  SettingsScreenFormsQml() = default;
};

struct SectionAnchorsNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::SectionAnchorsNotifier)
  QML_NAMED_ELEMENT(SectionAnchorsNotifier)
  QML_UNCREATABLE("The section anchors belong to the provider container")
};

struct SectionAnchorsStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::SectionAnchorsState)
  QML_VALUE_TYPE(sectionAnchorsState)
};

// `SectionAnchorsRef { id: anchorsRef }`, then `anchorsRef.notifier.publish(…)`
// and `model: anchorsRef.notifier.anchors`.
class SectionAnchorsRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::SectionAnchorsNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit SectionAnchorsRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(sectionAnchorsProvider.name());
  }
  SectionAnchorsNotifier* notifier() const {
    return qobject_cast<SectionAnchorsNotifier*>(object());
  }
};

}  // namespace marlune
