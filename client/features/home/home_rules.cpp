#include "features/home/home_rules.h"

#include <algorithm>
#include <cmath>

namespace marlune::home {

ContentPane contentPaneFor(const ContentPaneInputs& in) {
  if (in.callViewExpanded && in.voiceConnected) {
    return ContentPane::callView;
  }
  const bool hasChannel = !in.selectedChannelId.isEmpty();
  if (in.serverSelected || hasChannel) {
    if (!hasChannel) {
      return ContentPane::noChannel;
    }
    return in.selectedChannelType == QStringLiteral("forum") ? ContentPane::forum
                                                             : ContentPane::chat;
  }
  if (in.serverCount > 0 || in.serversLoading || in.firstRunHeroDismissed) {
    return ContentPane::friends;
  }
  return ContentPane::firstRunHero;
}

RailBody railBodyFor(bool serversLoading, int serverCount, bool hasError) {
  if (serversLoading && serverCount == 0) {
    return RailBody::skeleton;
  }
  if (!hasError || serverCount > 0) {
    return RailBody::servers;
  }
  return RailBody::retry;
}

QString channelColumnTitle(bool serverSelected, bool serverListed, const QString& serverName) {
  if (!serverSelected) {
    return QStringLiteral("Direct Messages");
  }
  return serverListed ? serverName : QStringLiteral("Marlune");
}

ChannelTypeLook channelTypeLook(const QString& type) {
  if (type == QStringLiteral("voice")) {
    return {QStringLiteral("e.g., voice-chat"), QStringLiteral("headphones")};
  }
  if (type == QStringLiteral("stage")) {
    return {QStringLiteral("e.g., town-hall"), QStringLiteral("megaphone")};
  }
  if (type == QStringLiteral("forum")) {
    return {QStringLiteral("e.g., questions"), QStringLiteral("forum")};
  }
  return {QStringLiteral("e.g., general"), QStringLiteral("hash")};
}

double clampSidebarWidth(double width) {
  if (std::isnan(width)) {
    return kSidebarDefaultWidth;
  }
  return std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
}

}  // namespace marlune::home
