#pragma once

#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace marlune::state {

class ProviderContainer;
class Ref;

namespace detail {

// Identity of one provider instance: the provider (or family) and, for a
// family member, the text form of its key.
struct ProviderId {
  const void* provider = nullptr;
  QString key;
  bool operator<(const ProviderId& o) const {
    return provider != o.provider ? std::less<const void*>()(provider, o.provider) : key < o.key;
  }
  bool operator==(const ProviderId& o) const { return provider == o.provider && key == o.key; }
};

struct Entry;

// Type-erased creation: makes the object for an entry.
using CreateFn = std::function<void(Entry&, Ref&)>;

}  // namespace detail

// Text form of family keys. Specialise for composite keys.
template <typename Key>
struct FamilyKey {
  static QString text(const Key& key) {
    if constexpr (std::is_same_v<Key, QString>) {
      return key;
    } else if constexpr (std::is_same_v<Key, std::string>) {
      return QString::fromStdString(key);
    } else if constexpr (std::is_integral_v<Key> || std::is_enum_v<Key>) {
      return QString::number(static_cast<long long>(key));
    } else {
      return key.familyKeyText();
    }
  }
  static Key fromVariant(const QVariant& v) {
    if constexpr (std::is_same_v<Key, std::string>) {
      return v.toString().toStdString();
    } else {
      return qvariant_cast<Key>(v);
    }
  }
};

// A provider: a named factory whose object the container makes on first read
// and keeps until it is invalidated or the container goes.
//   inline const Provider<Clock> clockProvider("clock", [](Ref&) { return
//   std::make_unique<Clock>(); });
template <typename T>
class Provider {
 public:
  using Factory = std::function<std::unique_ptr<T>(Ref&)>;
  Provider(QString name, Factory factory);
  const QString& name() const { return name_; }
  detail::ProviderId id() const { return {this, QString()}; }
  detail::CreateFn createFn() const;

 private:
  QString name_;
  Factory factory_;
};

// One member of a family: the family plus a key.
template <typename T, typename Key>
class FamilyMember;

// How long a family member lives once made.
enum class Lifetime {
  // Until it is invalidated or the container goes.
  kept,
  // Until nothing holds it: no watcher (`ProviderContainer::hold`, `listen`,
  // a view's `ProviderRef`), no provider that read it and no keep-alive link
  // (`Ref::keepAlive`, `Ref::keepAliveFor`). It goes as soon as the last of
  // them is released; one nobody ever held stays until then.
  autoDispose,
};

// A provider keyed by a value: `chatStateProvider(channelId)`.
template <typename T, typename Key>
class Family {
 public:
  using Factory = std::function<std::unique_ptr<T>(Ref&, const Key&)>;
  Family(QString name, Factory factory, Lifetime lifetime = Lifetime::kept);
  FamilyMember<T, Key> operator()(Key key) const {
    return FamilyMember<T, Key>(this, std::move(key));
  }
  const QString& name() const { return name_; }
  const Factory& factory() const { return factory_; }
  Lifetime lifetime() const { return lifetime_; }

 private:
  QString name_;
  Factory factory_;
  Lifetime lifetime_;
};

template <typename T, typename Key>
class FamilyMember {
 public:
  FamilyMember(const Family<T, Key>* family, Key key) : family_(family), key_(std::move(key)) {}
  detail::ProviderId id() const { return {family_, FamilyKey<Key>::text(key_)}; }
  QString name() const { return family_->name() + QLatin1Char('(') + id().key + QLatin1Char(')'); }
  detail::CreateFn createFn() const;
  const Key& key() const { return key_; }

 private:
  const Family<T, Key>* family_;
  Key key_;
};

// Anything the container can read: a provider or a family member.
template <typename P>
concept ProviderLike = requires(const P& p) {
  { p.id() } -> std::same_as<detail::ProviderId>;
  { p.createFn() } -> std::same_as<detail::CreateFn>;
  {p.name()};
};

template <typename P>
struct ProvidedType;
template <typename T>
struct ProvidedType<Provider<T>> {
  using type = T;
};
template <typename T, typename K>
struct ProvidedType<FamilyMember<T, K>> {
  using type = T;
};
template <typename P>
using ProvidedT = typename ProvidedType<std::remove_cvref_t<P>>::type;

namespace detail {

struct Entry {
  ProviderId id;
  QString name;
  std::uint64_t order = 0;  // creation order; 0 while absent
  void* object = nullptr;
  QObject* qobject = nullptr;
  std::function<void(void*)> destroy;
  CreateFn create;
  std::vector<std::function<void()>> disposers;
  std::vector<Subscription> watches;
  std::set<Entry*> dependents;
  std::set<Entry*> dependencies;
  bool creating = false;
  bool autoDispose = false;
  // Watchers outlive a rebuild; keep-alive links belong to one object (its
  // `order`) and end with it.
  int watchers = 0;
  int keepAlives = 0;
  std::uint64_t generation = 0;  // advanced when the object is disposed
  std::unique_ptr<Ref> ref;
  // Container-level listeners, re-attached to every new object.
  struct Listener {
    std::function<Subscription(void* object, bool replaced)> attach;
    Subscription current;
  };
  std::vector<std::shared_ptr<Listener>> listeners;
};

}  // namespace detail

// What a factory gets: reads other providers (recording the dependency, so
// invalidating one of them invalidates this one too) and registers clean-up.
class Ref {
 public:
  template <ProviderLike P>
  ProvidedT<P>& read(const P& provider);

  // Reads a notifier and rebuilds this provider whenever its state changes.
  template <ProviderLike P>
  ProvidedT<P>& watch(const P& provider);

  // Runs when this provider's object is disposed (before it is destroyed).
  void onDispose(std::function<void()> callback);
  // Invalidates this provider: the next reader gets a fresh object.
  void invalidateSelf();

  // Keeps an auto-dispose member alive while the link is held, watched or
  // not; releasing it lets the member go once nothing else holds it. A link
  // released after its object went does nothing.
  [[nodiscard]] Subscription keepAlive();
  // Keeps it alive for `ms` from now on `scheduler`'s clock.
  void keepAliveFor(Scheduler& scheduler, int ms);

  ProviderContainer& container() const { return container_; }

 private:
  friend class ProviderContainer;
  Ref(ProviderContainer& container, detail::Entry& entry) : container_(container), entry_(entry) {}
  ProviderContainer& container_;
  detail::Entry& entry_;
};

// Holds every provider's object for the life of the process (or of a test).
// Objects are created on first read and disposed in reverse creation order.
class ProviderContainer : public QObject {
  Q_OBJECT
 public:
  explicit ProviderContainer(QObject* parent = nullptr);
  ~ProviderContainer() override;

  template <ProviderLike P>
  ProvidedT<P>& read(const P& provider) {
    return *static_cast<ProvidedT<P>*>(
        ensure(provider.id(), provider.name(), provider.createFn())->object);
  }

  // Whether the provider currently has an object (reading would not create one).
  template <ProviderLike P>
  bool exists(const P& provider) const {
    auto it = entries_.find(provider.id());
    return it != entries_.end() && it->second->object != nullptr;
  }

  // Disposes the provider's object and those of every provider that read it;
  // the next read makes fresh ones. Listened providers are rebuilt at once.
  template <ProviderLike P>
  void invalidate(const P& provider) {
    invalidateId(provider.id());
  }

  // Calls `listener(previous, next)` on every change of a notifier's state,
  // also across invalidation (the rebuilt notifier's first state arrives as a
  // change from the disposed one's last state). The subscription watches the
  // provider, as `hold` does.
  template <ProviderLike P, typename F>
  Subscription listen(const P& provider, F listener, bool fireImmediately = false);

  // Makes the provider's object if needed and watches it until the handle is
  // released; an auto-dispose member goes when its last holder lets go. The
  // watch carries over when the provider is rebuilt.
  template <ProviderLike P>
  [[nodiscard]] Subscription hold(const P& provider) {
    return holdEntry(ensure(provider.id(), provider.name(), provider.createFn()));
  }

  // Object (QObject providers only) by name, for QML; nullptr when unknown.
  QObject* readByName(const QString& name, const QVariant& key = {});
  // Watches the provider named `name` like `hold`; empty when unknown.
  Subscription holdByName(const QString& name, const QVariant& key = {});

 signals:
  // A provider's object was disposed; `name` is its provider name.
  void invalidated(const QString& name);

 private:
  friend class Ref;
  detail::Entry* ensure(const detail::ProviderId& id, const QString& name,
                        const detail::CreateFn& create);
  void invalidateId(const detail::ProviderId& id);
  void disposeEntry(detail::Entry& entry, bool containerGoing);
  Subscription holdEntry(detail::Entry* entry);
  // Disposes the auto-dispose entries waiting in `releasable_` that nothing holds.
  void releaseUnheld();
  static bool isHeld(const detail::Entry& entry);
  void collectDependents(detail::Entry& entry, std::set<detail::Entry*>& out);

  std::map<detail::ProviderId, std::unique_ptr<detail::Entry>> entries_;
  std::uint64_t nextOrder_ = 1;
  bool destroying_ = false;
  int invalidating_ = 0;
  std::vector<detail::ProviderId> releasable_;
  // Notifiers disposed by invalidation, awaiting the event loop's deferred delete.
  std::vector<QPointer<QObject>> disposedLater_;
};

// Names of the providers QML may read (`Providers.read("authState")`).
class QmlProviderRegistry {
 public:
  using Reader = std::function<QObject*(ProviderContainer&, const QVariant& key)>;
  using Holder = std::function<Subscription(ProviderContainer&, const QVariant& key)>;
  static void add(const QString& name, Reader reader, Holder holder = {});
  static const Reader* find(const QString& name);
  static const Holder* findHolder(const QString& name);
};

// Makes a provider readable from QML by its name.
template <typename T>
void exposeToQml(const Provider<T>& provider) {
  static_assert(std::is_base_of_v<QObject, T>, "only QObject providers can be read from QML");
  QmlProviderRegistry::add(provider.name(), [&provider](ProviderContainer& c, const QVariant&) {
    return static_cast<QObject*>(&c.read(provider));
  });
}
template <typename T, typename Key>
void exposeToQml(const Family<T, Key>& family) {
  static_assert(std::is_base_of_v<QObject, T>, "only QObject providers can be read from QML");
  QmlProviderRegistry::add(
      family.name(),
      [&family](ProviderContainer& c, const QVariant& key) {
        return static_cast<QObject*>(&c.read(family(FamilyKey<Key>::fromVariant(key))));
      },
      [&family](ProviderContainer& c, const QVariant& key) {
        return c.hold(family(FamilyKey<Key>::fromVariant(key)));
      });
}

// ----- future and stream providers -----

// A provider whose value comes from one asynchronous computation.
template <typename T>
Provider<AsyncNotifier<T>> futureProvider(QString name,
                                          std::function<QCoro::Task<T>(Ref&)> compute);

// A provider fed by a stream: the factory gets a sink and registers clean-up on the Ref.
template <typename T>
Provider<AsyncNotifier<T>> streamProvider(QString name,
                                          std::function<void(Ref&, StreamSink<T>)> start);

// ----- implementation -----

namespace detail {

template <typename T>
void store(Entry& entry, std::unique_ptr<T> object) {
  if (!object) {
    throw std::logic_error("provider factory returned nothing: " + entry.name.toStdString());
  }
  T* raw = object.release();
  if constexpr (std::is_base_of_v<QObject, T>) {
    entry.qobject = raw;
  } else {
    entry.qobject = nullptr;
  }
  entry.object = raw;
  entry.destroy = [](void* p) { delete static_cast<T*>(p); };
}

}  // namespace detail

template <typename T>
Provider<T>::Provider(QString name, Factory factory)
    : name_(std::move(name)), factory_(std::move(factory)) {}

template <typename T>
detail::CreateFn Provider<T>::createFn() const {
  return [this](detail::Entry& entry, Ref& ref) { detail::store<T>(entry, factory_(ref)); };
}

template <typename T, typename Key>
Family<T, Key>::Family(QString name, Factory factory, Lifetime lifetime)
    : name_(std::move(name)), factory_(std::move(factory)), lifetime_(lifetime) {}

template <typename T, typename Key>
detail::CreateFn FamilyMember<T, Key>::createFn() const {
  return [family = family_, key = key_](detail::Entry& entry, Ref& ref) {
    entry.autoDispose = family->lifetime() == Lifetime::autoDispose;
    detail::store<T>(entry, family->factory()(ref, key));
  };
}

template <ProviderLike P>
ProvidedT<P>& Ref::read(const P& provider) {
  detail::Entry* dep = container_.ensure(provider.id(), provider.name(), provider.createFn());
  dep->dependents.insert(&entry_);
  entry_.dependencies.insert(dep);
  return *static_cast<ProvidedT<P>*>(dep->object);
}

template <ProviderLike P>
ProvidedT<P>& Ref::watch(const P& provider) {
  auto& object = read(provider);
  detail::Entry* self = &entry_;
  ProviderContainer* container = &container_;
  entry_.watches.push_back(object.listen(
      [container, self](const auto&, const auto&) { container->invalidateId(self->id); }));
  return object;
}

template <ProviderLike P, typename F>
Subscription ProviderContainer::listen(const P& provider, F listener, bool fireImmediately) {
  using T = ProvidedT<P>;
  using S = typename T::State;
  detail::Entry* entry = ensure(provider.id(), provider.name(), provider.createFn());
  auto record = std::make_shared<detail::Entry::Listener>();
  auto last = std::make_shared<std::optional<S>>();
  auto callback = std::make_shared<F>(std::move(listener));
  record->attach = [last, callback](void* object, bool replaced) {
    auto* notifier = static_cast<T*>(object);
    if (replaced && last->has_value()) {
      const S previous = **last;
      *last = notifier->state();
      (*callback)(previous, notifier->state());
    } else {
      *last = notifier->state();
    }
    return notifier->listen([last, callback](const S& prev, const S& next) {
      *last = next;
      (*callback)(prev, next);
    });
  };
  record->current = record->attach(entry->object, false);
  entry->listeners.push_back(record);
  if (fireImmediately) {
    const S& now = static_cast<T*>(entry->object)->state();
    (*callback)(now, now);
  }
  std::weak_ptr<detail::Entry::Listener> weak = record;
  QPointer<ProviderContainer> self(this);
  const detail::ProviderId id = provider.id();
  auto watch = std::make_shared<Subscription>(holdEntry(entry));
  return Subscription([self, weak, id, watch] {
    auto rec = weak.lock();
    if (!self || !rec) {
      return;
    }
    auto it = self->entries_.find(id);
    if (it != self->entries_.end()) {
      std::erase(it->second->listeners, rec);
    }
    rec->current.reset();
    watch->reset();
  });
}

template <typename T>
Provider<AsyncNotifier<T>> futureProvider(QString name,
                                          std::function<QCoro::Task<T>(Ref&)> compute) {
  return Provider<AsyncNotifier<T>>(std::move(name), [compute = std::move(compute)](Ref& ref) {
    auto notifier = std::make_unique<AsyncNotifier<T>>();
    QPointer<AsyncNotifier<T>> target(notifier.get());
    auto run = [](QPointer<AsyncNotifier<T>> target, QCoro::Task<T> task) -> QCoro::Task<> {
      try {
        T value = co_await task;
        if (target) {
          target->setData(std::move(value));
        }
      } catch (...) {
        if (target) {
          target->setError(std::current_exception());
        }
      }
    };
    run(target, compute(ref));
    return notifier;
  });
}

template <typename T>
Provider<AsyncNotifier<T>> streamProvider(QString name,
                                          std::function<void(Ref&, StreamSink<T>)> start) {
  return Provider<AsyncNotifier<T>>(std::move(name), [start = std::move(start)](Ref& ref) {
    auto notifier = std::make_unique<AsyncNotifier<T>>();
    start(ref, StreamSink<T>(notifier.get()));
    return notifier;
  });
}

}  // namespace marlune::state
