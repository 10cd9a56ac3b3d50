#pragma once

#include "core/services/api/grpc_client.h"
#include "core/state/provider.h"
#include "core/storage/device_identity_service.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "features/auth/state/auth_notifier.h"
#include "net_test_support.h"

#include <QTemporaryDir>

#include <memory>

namespace marlune::testing {

// The sign-in state of one client against its own fake server, read by views
// under the provider's own name.
struct RealSignIn {
  explicit RealSignIn(fake::FakeApiServer& server)
      : client(configFor(server)),
        tokens(createSecureStorage()),
        settings(dir.filePath(QStringLiteral("settings.ini"))),
        device(settings) {}
  ~RealSignIn() { await(client.dispose()); }

  std::unique_ptr<AuthNotifier> make() {
    AuthNotifier::Services s;
    s.client = &client;
    s.tokenStorage = &tokens;
    s.settings = &settings;
    s.deviceIdentity = &device;
    s.crypto = [] { return nullptr; };
    s.scheduler = &scheduler;
    s.participants = &participants;
    return std::make_unique<AuthNotifier>(std::move(s));
  }

  QTemporaryDir dir;
  api::GrpcClient client;
  TokenStorage tokens;
  SettingsStore settings;
  DeviceIdentityService device;
  FakeScheduler scheduler;
  api::SessionLifecycleParticipants participants;

  // The one the provider below builds from.
  static inline RealSignIn* current = nullptr;
};

// "authState" as the real notifier over the current fake server.
inline const state::Provider<AuthNotifier> realAuthProvider(QStringLiteral("authState"),
                                                            [](state::Ref&) {
                                                              return RealSignIn::current->make();
                                                            });

}  // namespace marlune::testing
