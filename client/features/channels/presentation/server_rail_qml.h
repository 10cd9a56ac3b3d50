#pragma once

#include "core/state/qml_providers.h"
#include "features/servers/state/server_organization_state.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace marlune {

// The rails' and narrow panes' decisions for QML (`RailForms.gapAccepts(…)`):
// the drop rules, badges, menus and the texts of the pane and the You tab.
class RailForms : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  enum Drop { MoveIntoFolder, LeaveFolder, AskFolderName };
  Q_ENUM(Drop)
  enum RailContent { Spinner, List, Error };
  Q_ENUM(RailContent)
  enum Banner { NoBanner, Recovery, Failed, SettingUp };
  Q_ENUM(Banner)

  using QObject::QObject;

  Q_INVOKABLE static bool gapAccepts(const QStringList& sectionServerIds, const QString& payload);
  Q_INVOKABLE static bool folderAccepts(const QStringList& memberServerIds, const QString& payload);
  Q_INVOKABLE static bool serverAccepts(const QString& serverId, const QString& payload);
  // A `Drop` value.
  Q_INVOKABLE static int dropOntoServer(const marlune::ServerOrganizationState& organization,
                                        const QString& dragged, const QString& target);
  // The target's folder id when the drop moves into it.
  Q_INVOKABLE static QString dropFolderId(const marlune::ServerOrganizationState& organization,
                                          const QString& target);
  // The trimmed name, or null when blank.
  Q_INVOKABLE static QVariant folderName(const QString& text);
  Q_INVOKABLE static int shownMentionCount(int count, const QString& mood);
  Q_INVOKABLE static QString mentionBadgeText(int count);
  Q_INVOKABLE static QStringList miniGridCells(const QStringList& serverIds);
  // Lists of maps with `label`, `icon`, `action`, `destructive`.
  Q_INVOKABLE static QVariantList serverMenu(const marlune::ServerOrganizationState& organization,
                                             const QString& serverId);
  Q_INVOKABLE static QVariantList folderMenu();
  // The folder a server is in, "" for none.
  Q_INVOKABLE static QString folderOf(const marlune::ServerOrganizationState& organization,
                                      const QString& serverId);
  Q_INVOKABLE static int railContent(bool isLoading, bool hasError, bool serversEmpty);
  Q_INVOKABLE static int cryptoBanner(bool isReady, bool hasError, const QString& error,
                                      bool requiresKeyRecovery);
  Q_INVOKABLE static QString cryptoBannerText(int banner, const QString& error);
  Q_INVOKABLE static bool cryptoBannerOffersUnlock(int banner);
  Q_INVOKABLE static QString memberCountText(int memberCount);
  // First code point and first grapheme, upper-cased; "?" for an empty name.
  Q_INVOKABLE static QString initial(const QString& name);
  Q_INVOKABLE static QString grapheme(const QString& name);
  Q_INVOKABLE static QStringList statuses();
  Q_INVOKABLE static QStringList moods();
  Q_INVOKABLE static QString statusLabel(const QString& status);
  Q_INVOKABLE static QColor statusColor(const QString& status);
  Q_INVOKABLE static QString moodDefaultLabel(const QString& mood);
  Q_INVOKABLE static QString moodIcon(const QString& mood);
  Q_INVOKABLE static QString moodShownLabel(const QString& mood, const QString& moodLabel);
  Q_INVOKABLE static QString tagCopyText(const QString& username, const QString& discriminator);
};

// `ServerMentionCountRef { serverId: … }`, then `count`: the mentions over
// the server's channels.
class ServerMentionCountRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY keyChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  explicit ServerMentionCountRef(QObject* parent = nullptr);
  QString serverId() const { return key().toString(); }
  void setServerId(const QString& serverId) { setKey(serverId); }
  int count() const { return count_; }

 signals:
  void countChanged();

 private:
  void follow();
  void read();
  QMetaObject::Connection connection_;
  int count_ = 0;
};

// `CurrentUserMoodRef { id: moodRef }`, then `moodRef.mood` ("none", "happy",
// "focused", "deeplyFocused").
class CurrentUserMoodRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString mood READ mood NOTIFY moodChanged)
 public:
  explicit CurrentUserMoodRef(QObject* parent = nullptr);
  QString mood() const { return mood_; }

 signals:
  void moodChanged();

 private:
  void follow();
  void read();
  QMetaObject::Connection connection_;
  QString mood_ = QStringLiteral("none");
};

// The first-run hero's coach marks: unknown until the stored flag
// ("first_run.coachmarks_dismissed") is read, on the turn after creation;
// `dismiss` hides them at once and then stores the flag.
class CoachmarksModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int state READ state NOTIFY stateChanged)
 public:
  enum Flag { Unknown, Dismissed, NotDismissed };
  Q_ENUM(Flag)
  static inline const QString kDismissedKey = QStringLiteral("first_run.coachmarks_dismissed");

  explicit CoachmarksModel(QObject* parent = nullptr);
  int state() const { return state_; }
  Q_INVOKABLE void dismiss();

 signals:
  void stateChanged();

 private:
  void load();
  void set(Flag flag);
  Flag state_ = Unknown;
};

}  // namespace marlune
