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

Subscription Ref::keepAlive() {
  Entry* entry = &entry_;
  ++entry->keepAlives;
  QPointer<ProviderContainer> container(&container_);
  // Entries are never erased, so the pointer stays valid with the container;
  // the generation tells whether the link's object is still the entry's.
  const std::uint64_t generation = entry->generation;
  return Subscription([container, entry, generation] {
    if (!container || container->destroying_ || entry->generation != generation) {
      return;
    }
    --entry->keepAlives;
    container->releasable_.push_back(entry->id);
    container->releaseUnheld();
  });
}

void Ref::keepAliveFor(Scheduler& scheduler, int ms) {
  auto link = std::make_shared<Subscription>(keepAlive());
  const Scheduler::TimerId timer = scheduler.schedule(ms, [link] { link->reset(); });
  onDispose([&scheduler, timer, link] {
    scheduler.cancel(timer);
    // The object is going anyway: the link must not release it a second time.
    *link = Subscription();
  });
}

ProviderContainer::ProviderContainer(QObject* parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer() {
  destroying_ = true;
  // Objects disposed earlier and still waiting for the event loop go first:
  // what they read was made before them and is still alive for their
  // destructors.
  for (auto& pending : disposedLater_) {
    delete pending.data();
  }
  disposedLater_.clear();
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

bool ProviderContainer::isHeld(const Entry& entry) {
  return entry.watchers > 0 || entry.keepAlives > 0 || !entry.dependents.empty();
}

Subscription ProviderContainer::holdEntry(Entry* entry) {
  ++entry->watchers;
  QPointer<ProviderContainer> self(this);
  return Subscription([self, entry] {
    if (!self || self->destroying_) {
      return;
    }
    --entry->watchers;
    self->releasable_.push_back(entry->id);
    self->releaseUnheld();
  });
}

void ProviderContainer::releaseUnheld() {
  if (invalidating_ > 0 || destroying_) {
    return;  // the invalidation in progress drains the list when it ends
  }
  while (!releasable_.empty()) {
    const ProviderId id = releasable_.back();
    releasable_.pop_back();
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      continue;
    }
    Entry& entry = *it->second;
    if (entry.autoDispose && entry.object != nullptr && !entry.creating && !isHeld(entry)) {
      invalidateId(id);
    }
  }
}

Subscription ProviderContainer::holdByName(const QString& name, const QVariant& key) {
  const auto* holder = QmlProviderRegistry::findHolder(name);
  return holder != nullptr && *holder ? (*holder)(*this, key) : Subscription();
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
  ++invalidating_;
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
  --invalidating_;
  for (Entry* e : order) {
    emit invalidated(e->name);
  }
  // Auto-dispose providers that only the disposed ones held go too.
  releaseUnheld();
}

void ProviderContainer::disposeEntry(Entry& entry, bool containerGoing) {
  for (Entry* dep : entry.dependencies) {
    dep->dependents.erase(&entry);
    if (dep->autoDispose && !containerGoing) {
      releasable_.push_back(dep->id);
    }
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
  entry.keepAlives = 0;
  ++entry.generation;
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
struct Registered {
  QmlProviderRegistry::Reader reader;
  QmlProviderRegistry::Holder holder;
};
std::map<QString, Registered>& registry() {
  static std::map<QString, Registered> r;
  return r;
}
}  // namespace

void QmlProviderRegistry::add(const QString& name, Reader reader, Holder holder) {
  registry()[name] = Registered{std::move(reader), std::move(holder)};
}

const QmlProviderRegistry::Reader* QmlProviderRegistry::find(const QString& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second.reader;
}

const QmlProviderRegistry::Holder* QmlProviderRegistry::findHolder(const QString& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second.holder;
}

}  // namespace marlune::state
