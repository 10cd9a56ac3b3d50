#include "core/database/message_database.h"
#include "core/storage/secure_store.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marlune {
namespace {

// Runs in a process of its own: the D-Bus connection is made on the first
// keychain call, which here sees no Secret Service.
TEST(NoSecretService, ReadIsUnavailableAndTheCacheKeyIsRefusedWithoutAWrite) {
  const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/marlune-no-bus", 1);

  SecureStore& store = createSecureStorage();
  const auto [status, value] = testing_support::run(store.readWithStatus("message_db_key"));
  EXPECT_EQ(status, SecretReadStatus::unavailable);
  EXPECT_FALSE(value.has_value());

  try {
    testing_support::run(getOrCreateDatabaseKey());
    FAIL() << "no refusal";
  } catch (const DatabaseKeyRefused& e) {
    EXPECT_STREQ(e.what(), "message_db_key storage unavailable — refusing to regenerate");
  }

  if (session.isEmpty()) GTEST_SKIP() << "no session bus to check that nothing was written";
  setenv("DBUS_SESSION_BUS_ADDRESS", session.constData(), 1);
  // The session's keyring daemon may still be registering on its bus.
  ASSERT_TRUE(testing_support::secretServiceOnBus()) << "no Secret Service on the session bus";
  PlainSecureStore reconnected(makeKeychainBackend());
  const auto after = testing_support::run(reconnected.readWithStatus("message_db_key"));
  EXPECT_EQ(after.first, SecretReadStatus::absent)
      << secretReadStatusText(after.first).toStdString();
}

}  // namespace
}  // namespace marlune
