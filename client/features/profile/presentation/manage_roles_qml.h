#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "features/profile/state/member_roles.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace marlune {

class Answer;

// One role of the manage roles dialog; the role id is the key.
struct ManageRoleRow {
  Q_GADGET
  Q_PROPERTY(QString roleId MEMBER roleId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString roleColor MEMBER color CONSTANT)
  Q_PROPERTY(bool ticked MEMBER checked CONSTANT)
 public:
  QString roleId;
  QString name;
  QString color;  // "#RRGGBB"; "" for the normal text colour
  bool checked = false;
  QString key() const { return roleId; }
  bool operator==(const ManageRoleRow&) const = default;
};

// The manage roles dialog of one member of a server:
//   ManageRolesModel { serverId: "s1"; userId: "u1"; givenRoleIds: [...] }
// load() reads the server's roles, then its members; the rows are the
// roles without the default one, highest first, ticked as the member holds
// them. save() sends one assign per added role, then one remove per removed
// role, in turn, stopping at the first failure. After a failed load nothing
// was read, so `canSave` stays false.
class ManageRolesModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId MEMBER serverId_ NOTIFY inputsChanged)
  Q_PROPERTY(QString userId MEMBER userId_ NOTIFY inputsChanged)
  Q_PROPERTY(QStringList givenRoleIds MEMBER givenRoleIds_ NOTIFY inputsChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY viewChanged)
  Q_PROPERTY(QString error READ error NOTIFY viewChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY viewChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)

 public:
  explicit ManageRolesModel(QObject* parent = nullptr);
  ~ManageRolesModel() override;

  bool loading() const { return loading_; }
  QString error() const { return error_; }
  bool canSave() const { return !loading_ && error_.isEmpty(); }
  state::KeyedListModel* rows() { return &rows_; }
  QStringList selected() const { return selected_; }

  Q_INVOKABLE void load();
  Q_INVOKABLE void toggle(const QString& roleId, bool checked);
  // Answers once every call went through; fails with the first failure.
  Q_INVOKABLE marlune::Answer* save();

 signals:
  void inputsChanged();
  void viewChanged();

 private:
  QCoro::Task<> loadTask();
  void publishRows();

  QPointer<state::ProviderContainer> container_;
  QString serverId_;
  QString userId_;
  QStringList givenRoleIds_;
  bool loading_ = true;
  QString error_;
  QList<models::ServerRoleInfo> roles_;
  QStringList selected_;
  QStringList initial_;
  state::KeyedListModelOf<ManageRoleRow> rows_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
