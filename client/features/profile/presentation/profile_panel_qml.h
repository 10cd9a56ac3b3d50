#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "features/profile/presentation/profile_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace marlune {

// One badge chip or role chip of the profile panel; keyed by its label or id.
struct ProfileChipRow {
  Q_GADGET
  Q_PROPERTY(QString key MEMBER id CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(QString chipColor MEMBER color CONSTANT)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)
 public:
  QString id;
  QString label;
  QString icon;
  QString color;  // "#RRGGBB"; "" for the weaker text colour
  QString tooltip;
  QString key() const { return id; }
  bool operator==(const ProfileChipRow&) const = default;
};

// What the profile panel shows of one user, kept current while it lives:
//   UserProfileModel { userId: "u1"; username: "Bob"; serverId: "s1" }
// It watches the signed-in user, the friends and channels states, the voice
// session, the user's profile and, with a server, the user's roles there
// (fetched once per server and user).
class UserProfileModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
  Q_PROPERTY(QString username MEMBER username_ WRITE setUsername NOTIFY inputsChanged)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl_ WRITE setAvatarUrl NOTIFY inputsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
  Q_PROPERTY(
      QStringList memberRoleIds MEMBER memberRoleIds_ WRITE setMemberRoleIds NOTIFY inputsChanged)
  Q_PROPERTY(bool isSelf READ isSelf NOTIFY viewChanged)
  Q_PROPERTY(bool isFriend READ isFriend NOTIFY viewChanged)
  Q_PROPERTY(QString friendButton READ friendButton NOTIFY viewChanged)
  Q_PROPERTY(QString dmChannelId READ dmChannelId NOTIFY viewChanged)
  Q_PROPERTY(QString status READ status NOTIFY viewChanged)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY viewChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY viewChanged)
  Q_PROPERTY(QString shownAvatarUrl READ shownAvatarUrl NOTIFY viewChanged)
  Q_PROPERTY(QString discriminator READ discriminator NOTIFY viewChanged)
  Q_PROPERTY(QString voiceChannel READ voiceChannel NOTIFY viewChanged)
  Q_PROPERTY(QString description READ description NOTIFY viewChanged)
  Q_PROPERTY(bool showBioHint READ showBioHint NOTIFY viewChanged)
  Q_PROPERTY(QString rolesStatus READ rolesStatus NOTIFY viewChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* badges READ badges CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* roles READ roles CONSTANT)
  // The servers the signed-in user may invite to ({key: id, label: name}).
  Q_PROPERTY(marlune::state::KeyedListModel* invitableServers READ invitableServers CONSTANT)

 public:
  explicit UserProfileModel(QObject* parent = nullptr);
  ~UserProfileModel() override;

  QString userId() const { return userId_; }
  void setUserId(const QString& userId);
  void setUsername(const QString& username);
  void setAvatarUrl(const QString& avatarUrl);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& serverId);
  void setMemberRoleIds(const QStringList& ids);

  bool isSelf() const { return view_.isSelf; }
  bool isFriend() const { return view_.isFriend; }
  QString friendButton() const { return view_.friendButton; }
  QString dmChannelId() const { return view_.dmChannelId; }
  QString status() const { return view_.status; }
  QString statusLabel() const { return view_.statusLabel; }
  QString displayName() const { return view_.displayName; }
  QString shownAvatarUrl() const { return view_.avatarUrl; }
  QString discriminator() const { return view_.discriminator; }
  QString voiceChannel() const { return view_.voiceChannel; }
  QString description() const { return view_.description; }
  bool showBioHint() const { return view_.showBioHint; }
  // "none" without a server, else "loading", "failed" or "list".
  QString rolesStatus() const { return rolesStatus_; }
  state::KeyedListModel* badges() { return &badges_; }
  state::KeyedListModel* roles() { return &roles_; }
  state::KeyedListModel* invitableServers() { return &servers_; }

 signals:
  void inputsChanged();
  void viewChanged();

 private:
  void follow();
  void refresh();
  void followServers();
  void refreshServers();

  QPointer<state::ProviderContainer> container_;
  QString userId_;
  QString username_;
  QString avatarUrl_;
  QString serverId_;
  QStringList memberRoleIds_;
  ProfileView view_;
  QString rolesStatus_ = QStringLiteral("none");
  state::KeyedListModelOf<ProfileChipRow> badges_;
  state::KeyedListModelOf<ProfileChipRow> roles_;
  state::KeyedListModelOf<ProfileChipRow> servers_;
  std::vector<state::Subscription> watches_;
  std::vector<state::Subscription> serverWatches_;
};

}  // namespace marlune
