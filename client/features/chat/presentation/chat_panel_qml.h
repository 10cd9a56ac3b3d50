#pragma once

#include <QtQml/qqml.h>
#include "features/chat/panel/chat_panel_session.h"
#include "features/chat/presentation/rich_text_input.h"
#include "features/chat/state/chat_state.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace marlune {

// The panel's logic as views know it (the base of ChatPanelModel).
struct ChatPanelSessionQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChatPanelSession)
  QML_NAMED_ELEMENT(ChatPanelSession)
  QML_UNCREATABLE("Views make a ChatPanelModel")
};

// The chat panel's logic for its view: `ChatPanelModel { channelId: ... }`
// finds the channel in the communities state, holds its chat state and wires
// the drafts, uploads and snack bars of the provider container. Changing
// `channelId` switches channels in place.
class ChatPanelModel : public marlune::ChatPanelSession {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelChanged)
  Q_PROPERTY(QString channelName READ channelName NOTIFY channelChanged)
  Q_PROPERTY(QString channelType READ channelType NOTIFY channelChanged)
  Q_PROPERTY(bool isDirectMessage READ isDirectMessage NOTIFY channelChanged)
  Q_PROPERTY(QString headerIcon READ headerIcon NOTIFY channelChanged)
  Q_PROPERTY(QString welcomeTitle READ welcomeTitle NOTIFY channelChanged)
  Q_PROPERTY(marlune::ChatNotifier* chat READ chat NOTIFY channelChanged)
  // The composer's text now, kept by the view for the switch and close saves.
  Q_PROPERTY(QString composerText MEMBER composerText_)

 public:
  explicit ChatPanelModel(QObject* parent = nullptr);
  ~ChatPanelModel() override;

  void setChannelId(const QString& channelId);
  QString channelName() const { return channel().name; }
  QString channelType() const { return channel().type; }
  bool isDirectMessage() const { return channel().type == QLatin1String("dm"); }
  QString headerIcon() const;
  QString welcomeTitle() const;

  // The view's rules.
  // 0 skeleton, 1 load error card, 2 empty state, 3 list.
  Q_INVOKABLE static int messagesArea(bool isLoading, bool hasError, const QString& errorOperation,
                                      int messageCount);
  Q_INVOKABLE static bool actionErrorDue(bool hasError, const QString& errorOperation);
  Q_INVOKABLE static bool cachedBannerDue(int messageCount, bool isStale, bool offline);
  Q_INVOKABLE static QString friendlyError(const QString& operation, const QString& error);
  Q_INVOKABLE static bool offersUnlock(const QString& error, bool ownKeysReady);
  Q_INVOKABLE static QString composerHint(bool editing, const QString& channelName);
  Q_INVOKABLE static int countOf(const QString& text);

  // The drop target's URLs.
  Q_INVOKABLE void dropped(const QVariantList& urls);
  // Sends what the composer holds: its Markdown, count and mentions.
  Q_INVOKABLE void submit(marlune::RichTextInputController* composer);
  // The composer's pasted files (PastedBlob values).
  Q_INVOKABLE void pasted(const QVariantList& files);
  // The view goes (Component.onDestruction).
  Q_INVOKABLE void release();

 private:
  const models::ChannelInfo& channel() const { return channelInfo(); }
  models::ChannelInfo lookUp(const QString& channelId) const;

  QString composerText_;
  bool started_ = false;
};

}  // namespace marlune
