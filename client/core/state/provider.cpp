#include "core/state/provider.h"

#include <algorithm>
#include <stdexcept>

namespace marlune::state {

using detail::Entry;
using detail::ProviderId;

void Ref::onDispose(std::function<void()> callback) {
  entry_.disposers.push_back(std::move(callback));
}

void Ref::invalidateSelf() {
  container_.invalidateId(entry_.id);
}

ProviderContainer::ProviderContainer(QObject* parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer() {
  destroying_ = true;
  std::vector<Entry*> live;
  for (auto& [id, entry] : entries_) {
    if (entry->object) {
      live.push_back(entry.get());
    }
  }
  std::sort(live.begin(), live.end(), [](Entry* a, Entry* b) { return a->order > b->order; });
  for (Entry* entry : live) {
    disposeEntry(*entry, true);
  }
  for (auto& pending : disposedLater_) {
    delete pending.data();
  }
}

Entry* ProviderContainer::ensure(const ProviderId& id, const QString& name,
                                 const detail::CreateFn& create) {
  if (destroying_) {
    throw std::logic_error("provider read while its container is being destroyed: " +
                           name.toStdString());
  }
  auto& slot = entries_[id];
  if (!slot) {
    slot = std::make_unique<Entry>();
    slot->id = id;
    slot->name = name;
  }
  Entry* entry = slot.get();
  if (entry->object) {
    return entry;
  }
  if (entry->creating) {
    throw std::logic_error("provider depends on itself: " + name.toStdString());
  }
  entry->create = create;
  entry->creating = true;
  entry->ref.reset(new Ref(*this, *entry));
  try {
    create(*entry, *entry->ref);
  } catch (...) {
    entry->creating = false;
    // Whatever it read stays; drop the half-made entry's links.
    for (Entry* dep : entry->dependencies) {
      dep->dependents.erase(entry);
    }
    entry->dependencies.clear();
    entry->watches.clear();
    auto disposers = std::move(entry->disposers);
    entry->disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
      (*it)();
    }
    throw;
  }
  entry->creating = false;
  entry->order = nextOrder_++;
  return entry;
}

void ProviderContainer::collectDependents(Entry& entry, std::set<Entry*>& out) {
  for (Entry* dependent : entry.dependents) {
    if (out.insert(dependent).second) {
      collectDependents(*dependent, out);
    }
  }
}

void ProviderContainer::invalidateId(const ProviderId& id) {
  if (destroying_) {
    return;
  }
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second->object) {
    return;
  }
  std::set<Entry*> affected{it->second.get()};
  collectDependents(*it->second, affected);
  std::vector<Entry*> order;
  for (Entry* e : affected) {
    if (e->object) {
      order.push_back(e);
    }
  }
  std::sort(order.begin(), order.end(), [](Entry* a, Entry* b) { return a->order > b->order; });
  std::vector<std::pair<Entry*, std::vector<std::shared_ptr<Entry::Listener>>>> relisten;
  for (Entry* e : order) {
    if (!e->listeners.empty()) {
      relisten.emplace_back(e, e->listeners);
    }
    disposeEntry(*e, false);
  }
  // Listened providers come back at once, in their original order.
  std::reverse(relisten.begin(), relisten.end());
  for (auto& [e, listeners] : relisten) {
    ensure(e->id, e->name, e->create);
    for (auto& listener : listeners) {
      listener->current = listener->attach(e->object, true);
    }
  }
  // Told only once the whole set is disposed, so a reader reacting to it
  // never sees a half-invalidated container.
  for (Entry* e : order) {
    emit invalidated(e->name);
  }
}

void ProviderContainer::disposeEntry(Entry& entry, bool containerGoing) {
  for (Entry* dep : entry.dependencies) {
    dep->dependents.erase(&entry);
  }
  entry.dependencies.clear();
  entry.watches.clear();
  for (auto& listener : entry.listeners) {
    listener->current.reset();
  }
  auto disposers = std::move(entry.disposers);
  entry.disposers.clear();
  for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
    (*it)();
  }
  void* object = std::exchange(entry.object, nullptr);
  QObject* qobject = std::exchange(entry.qobject, nullptr);
  auto destroy = std::move(entry.destroy);
  entry.destroy = nullptr;
  entry.order = 0;
  entry.ref.reset();
  if (qobject != nullptr && !containerGoing) {
    // A notifier may be disposed from inside one of its own slots: let the
    // event loop destroy it once that call has returned.
    std::erase_if(disposedLater_, [](const QPointer<QObject>& p) { return p.isNull(); });
    disposedLater_.emplace_back(qobject);
    qobject->deleteLater();
  } else if (destroy) {
    destroy(object);
  }
}

QObject* ProviderContainer::readByName(const QString& name, const QVariant& key) {
  const auto* reader = QmlProviderRegistry::find(name);
  return reader != nullptr ? (*reader)(*this, key) : nullptr;
}

namespace {
std::map<QString, QmlProviderRegistry::Reader>& registry() {
  static std::map<QString, QmlProviderRegistry::Reader> r;
  return r;
}
}  // namespace

void QmlProviderRegistry::add(const QString& name, Reader reader) {
  registry()[name] = std::move(reader);
}

const QmlProviderRegistry::Reader* QmlProviderRegistry::find(const QString& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second;
}

}  // namespace marlune::state
