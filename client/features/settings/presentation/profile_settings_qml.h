#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QQmlEngine;
class QJSEngine;

namespace marlune {

class Answer;

// The profile panel's rules and work for views: `ProfileForms.usernameError(t)`,
// `ProfileForms.dirty(…)`, `ProfileForms.readPicked(url)` (the picked image's
// bytes, scaled to fit 2048 × 2048) and `ProfileForms.squareJpeg(bytes)` (the
// 512 × 512 JPEG, made off the UI thread).
class ProfileFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProfileForms)
  QML_SINGLETON
 public:
  static ProfileFormsQml* create(QQmlEngine*, QJSEngine*) { return new ProfileFormsQml(); }

  Q_INVOKABLE static QString usernameError(const QString& username);
  Q_INVOKABLE static bool dirty(const QString& username, const QString& description,
                                const QString& originalUsername,
                                const QString& originalDescription);
  Q_INVOKABLE static QString avatarInitial(const QString& name);
  Q_INVOKABLE marlune::Answer* readPicked(const QUrl& file);
  Q_INVOKABLE marlune::Answer* squareJpeg(const QByteArray& imageBytes);

 private:
  ProfileFormsQml() = default;
};

}  // namespace marlune
