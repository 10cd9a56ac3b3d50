#pragma once

#include "core/async/task_scope.h"
#include "core/models/moderation/moderation_models.h"
#include "core/providers/desktop/pending_invite.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace marlune {

class Answer;

struct PendingInviteNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::PendingInviteNotifier)
  QML_NAMED_ELEMENT(PendingInviteNotifier)
  QML_UNCREATABLE("The pending invite code belongs to the provider container")
};

// `PendingInviteRef { id: inviteRef }`, then `inviteRef.notifier.state` and
// `inviteRef.notifier.clear()`.
class PendingInviteRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::PendingInviteNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit PendingInviteRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(pendingInviteCodeProvider.name());
  }
  PendingInviteNotifier* notifier() const { return qobject_cast<PendingInviteNotifier*>(object()); }
};

// One invite of a server's list as its tile shows it; the code is the key.
struct InviteRow {
  Q_GADGET
  Q_PROPERTY(QString code MEMBER code CONSTANT)
  Q_PROPERTY(QString usesLabel MEMBER usesLabel CONSTANT)
  Q_PROPERTY(QString usesTint MEMBER usesTint CONSTANT)
  Q_PROPERTY(QString expiryLabel MEMBER expiryLabel CONSTANT)
  Q_PROPERTY(QString expiryTint MEMBER expiryTint CONSTANT)
  Q_PROPERTY(bool inactive MEMBER inactive CONSTANT)
 public:
  QString code;
  QString usesLabel;
  QString usesTint;  // "primary", "error" or "orange"
  QString expiryLabel;
  QString expiryTint;
  bool inactive = false;
  QString key() const { return code; }
  bool operator==(const InviteRow&) const = default;
};

// The invite state for the invite page and the create dialog: the listed
// invites as tiles (labels against the time of the last change), the created
// invite's link and details, and the load, create and delete operations.
//   InvitesModel { serverId: "s1" }
class InvitesModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(bool hasCreated READ hasCreated NOTIFY changed)
  Q_PROPERTY(QString createdCode READ createdCode NOTIFY changed)
  Q_PROPERTY(QString createdLink READ createdLink NOTIFY changed)
  Q_PROPERTY(QString createdDetails READ createdDetails NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* invites READ invites CONSTANT)
  Q_PROPERTY(QStringList maxUsesLabels READ maxUsesLabels CONSTANT)
  Q_PROPERTY(QStringList expiryLabels READ expiryLabels CONSTANT)

 public:
  explicit InvitesModel(QObject* parent = nullptr);
  ~InvitesModel() override;

  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  bool isLoading() const;
  QString error() const;
  bool hasError() const;
  int count() const { return static_cast<int>(rows_.rows().size()); }
  bool hasCreated() const;
  QString createdCode() const;
  QString createdLink() const { return linkFor(createdCode()); }
  QString createdDetails() const;
  state::KeyedListModel* invites() { return &rows_; }
  static QStringList maxUsesLabels();
  static QStringList expiryLabels();

  Q_INVOKABLE marlune::Answer* load();
  // The choices by index of the two lists; answers whether an invite came back.
  Q_INVOKABLE marlune::Answer* create(int maxUsesIndex, int expiryIndex);
  // Answers whether the server deleted it.
  Q_INVOKABLE marlune::Answer* remove(const QString& code);
  // The web link of `code`.
  Q_INVOKABLE static QString linkFor(const QString& code);

 signals:
  void serverIdChanged();
  void changed();

 private:
  void refresh();

  QPointer<state::ProviderContainer> container_;
  QString serverId_;
  state::KeyedListModelOf<InviteRow> rows_;
  state::Subscription watch_;
};

// The join dialog's steps over the invite state: the preview of the server
// an invite leads to, and the join that lists and selects it.
//   InviteJoinModel { id: joiner }   joiner.preview(text), joiner.join(text)
class InviteJoinModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
  Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
  Q_PROPERTY(QString serverDescription READ serverDescription NOTIFY changed)
  Q_PROPERTY(QString serverIconUrl READ serverIconUrl NOTIFY changed)
  Q_PROPERTY(QString memberText READ memberText NOTIFY changed)
  Q_PROPERTY(QString initial READ initial NOTIFY changed)

 public:
  explicit InviteJoinModel(QObject* parent = nullptr);
  ~InviteJoinModel() override;

  bool isLoading() const;
  QString error() const;
  bool hasError() const;
  bool hasPreview() const;
  QString serverName() const;
  QString serverDescription() const;
  QString serverIconUrl() const;
  // "<n> members", without a singular.
  QString memberText() const;
  // The name's first character in upper case, "?" for an empty name.
  QString initial() const;

  // The code a typed text asks for (the code of an invite link, else the trimmed text).
  Q_INVOKABLE static QString codeFor(const QString& text);
  // Nothing for an empty text; answers whether a preview came back.
  Q_INVOKABLE marlune::Answer* preview(const QString& text);
  // Answers whether the join succeeded; the server is then listed and selected.
  Q_INVOKABLE marlune::Answer* join(const QString& text);
  // Clears the preview, then the error.
  Q_INVOKABLE void goBack();

 signals:
  void changed();

 private:
  QCoro::Task<bool> previewCode(QString code);
  QCoro::Task<bool> joinCode(QString code);
  std::optional<models::ServerInfo> previewServer() const;

  QPointer<state::ProviderContainer> container_;
  state::Subscription watch_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
