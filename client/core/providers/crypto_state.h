#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>

namespace marlune {

// The key state: whether the identity key is loaded, or must be unlocked or recovered.
class CryptoState {
  Q_GADGET
  Q_PROPERTY(bool isReady MEMBER isReady CONSTANT)
  Q_PROPERTY(bool requiresKeyUnlock MEMBER requiresKeyUnlock CONSTANT)
  Q_PROPERTY(bool requiresKeyRecovery MEMBER requiresKeyRecovery CONSTANT)
 public:
  bool isReady = false;
  bool requiresKeyUnlock = false;
  bool requiresKeyRecovery = false;
  bool operator==(const CryptoState&) const = default;
};

class CryptoNotifier : public state::Notifier<CryptoState> {
  Q_OBJECT
  Q_PROPERTY(marlune::CryptoState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // Replaces the whole key state.
  void update(CryptoState next) { setState(std::move(next)); }
};

inline const state::Provider<CryptoNotifier> cryptoStateProvider(
    QStringLiteral("cryptoState"), [](state::Ref&) { return std::make_unique<CryptoNotifier>(); });

}  // namespace marlune
