/*
 * Keeps one process-wide table from provider name to invalidation callback, guarded by a mutex,
 * and runs the callback against whichever container the caller passes.
 */
#include "core/state/provider_reload.h"

#include <map>
#include <mutex>

namespace marlune {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<QString, ProviderReload::Invalidate> reloads;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void ProviderReload::add(const QString& name, Invalidate invalidate) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Adding a name again replaces its earlier callback.
  r.reloads[name] = std::move(invalidate);
}

bool ProviderReload::invalidate(state::ProviderContainer& container, const QString& name) {
  Invalidate invalidate;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.reloads.find(name);
    if (it == r.reloads.end()) {
      return false;
    }
    // Copied so the callback runs after the lock is released; it could otherwise deadlock by
    // calling back into this table.
    invalidate = it->second;
  }
  invalidate(container);
  return true;
}

}  // namespace marlune
