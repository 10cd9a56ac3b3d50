/*
 * Converts menu entries to the maps that views use and holds the shared divider.
 */
#include "shared/widgets/context_menu.h"

namespace marlune {

QVariantMap ContextMenuItem::toVariant() const {
  return {{QStringLiteral("icon"), icon},       {QStringLiteral("label"), label},
          {QStringLiteral("action"), action},   {QStringLiteral("destructive"), destructive},
          {QStringLiteral("enabled"), enabled}, {QStringLiteral("divider"), divider}};
}

const ContextMenuItem& contextMenuDivider() {
  // Values follow the field order, so the last three are destructive, enabled and divider.
  static const ContextMenuItem divider{
      QStringLiteral("list-remove-symbolic"), QString(), QString(), false, false, true};
  return divider;
}

}  // namespace marlune
