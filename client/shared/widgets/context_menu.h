#pragma once

#include <QString>
#include <QVariantMap>

namespace marlune {

// One entry of the shared popup menu. A divider is a separator line and its
// other fields are ignored; callers use `contextMenuDivider()` for it. Views
// hand entries to the menu as maps of these names (`toVariant`), with the
// entry's action as the map's `onTap` callback or its `action` name.
struct ContextMenuItem {
  QString icon;
  QString label;
  QString action;
  bool destructive = false;
  bool enabled = true;
  bool divider = false;

  QVariantMap toVariant() const;
  bool operator==(const ContextMenuItem&) const = default;
};

// The one divider entry: a minus icon, no label, not destructive, disabled.
const ContextMenuItem& contextMenuDivider();

}  // namespace marlune
