/*
 * Holds the shortcuts of one settings section and mirrors them into a keyed list model. Publishing
 * replaces the section and its anchors together, and withdrawing empties both.
 */
#include "features/settings/state/section_anchors.h"

#include <QVariantMap>

#include <memory>

namespace marlune {

SectionAnchorsNotifier::SectionAnchorsNotifier(QObject* parent) : Notifier({}, parent) {
  mirror_ = model_.follow(*this, [](const SectionAnchorsState& s) { return s.anchors; });
}

void SectionAnchorsNotifier::publish(const QString& section, const QVariantList& anchors) {
  SectionAnchorsState next;
  next.section = section;
  for (const QVariant& entry : anchors) {
    const QVariantMap map = entry.toMap();
    next.anchors.append({map.value(QStringLiteral("label")).toString(),
                         map.value(QStringLiteral("key")).toString()});
  }
  // An identical publish is dropped here, so repeated layouts do not notify listeners.
  if (next != state()) {
    setState(std::move(next));
  }
}

void SectionAnchorsNotifier::withdraw(const QString& section) {
  // A late withdraw, made after another section has published, leaves the newer anchors in place.
  if (state().section == section && !section.isEmpty()) {
    setState({});
  }
}

const state::Provider<SectionAnchorsNotifier> sectionAnchorsProvider(
    QStringLiteral("sectionAnchors"),
    [](state::Ref&) { return std::make_unique<SectionAnchorsNotifier>(); });

}  // namespace marlune
