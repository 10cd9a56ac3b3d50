#pragma once

#include "core/state/provider.h"

#include <QString>

#include <functional>

namespace marlune {

// Providers views may invalidate by name (`ProviderReload.invalidate(name)`
// in QML). Registered once per process, before views load.
class ProviderReload {
 public:
  using Invalidate = std::function<void(state::ProviderContainer&)>;
  static void add(const QString& name, Invalidate invalidate);
  // False when the name was never registered.
  static bool invalidate(state::ProviderContainer& container, const QString& name);
};

template <typename P>
void exposeReload(const P& provider) {
  ProviderReload::add(provider.name(),
                      [&provider](state::ProviderContainer& c) { c.invalidate(provider); });
}

}  // namespace marlune
