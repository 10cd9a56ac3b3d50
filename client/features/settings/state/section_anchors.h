#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace marlune {

// A named place inside a settings panel that the sidebar offers as a
// shortcut: its label and the key (the object name) of the target view.
struct SectionAnchor {
  Q_GADGET
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString anchorKey MEMBER anchorKey CONSTANT)
 public:
  QString label;
  QString anchorKey;
  QString key() const { return anchorKey; }
  bool operator==(const SectionAnchor&) const = default;
};

// The anchors of one section (its `SettingsSection` key, empty for none).
struct SectionAnchorsState {
  Q_GADGET
  Q_PROPERTY(QString section MEMBER section CONSTANT)
  Q_PROPERTY(bool isNotEmpty READ isNotEmpty CONSTANT)
 public:
  QString section;
  QList<SectionAnchor> anchors;
  bool isNotEmpty() const { return !anchors.isEmpty(); }
  bool operator==(const SectionAnchorsState&) const = default;
};

// The anchors a panel publishes once it is laid out ("sectionAnchors"); the
// sidebar lists them under the selected section.
class SectionAnchorsNotifier : public state::Notifier<SectionAnchorsState> {
  Q_OBJECT
  Q_PROPERTY(marlune::SectionAnchorsState state READ state NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* anchors READ anchors CONSTANT)
 public:
  explicit SectionAnchorsNotifier(QObject* parent = nullptr);
  state::KeyedListModel* anchors() { return &model_; }

  // `anchors`: entries of `label` and `key`, in the order the sidebar shows them.
  Q_INVOKABLE void publish(const QString& section, const QVariantList& anchors);
  // Puts back the empty state when `section` still owns the published anchors.
  Q_INVOKABLE void withdraw(const QString& section);

 private:
  state::KeyedListModelOf<SectionAnchor> model_;
  state::Subscription mirror_;
};

extern const state::Provider<SectionAnchorsNotifier> sectionAnchorsProvider;

}  // namespace marlune
