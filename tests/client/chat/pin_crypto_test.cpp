// Direct-message pins through the real decryption: once the channel's key is
// set up the pinned text shows; without it, the decryption's placeholder.
#include "chat_state_test_support.h"

#include "core/services/crypto/crypto_service.h"
#include "crypto_test_support.h"
#include "features/chat/state/pin_state.h"

namespace marlune {
namespace {

using namespace chat_testing;

// Copies by range and not as a C string, because ciphertext and nonce may hold zero bytes, which
// would cut a C string short.
std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Stores one sealed pin with empty content in dm1 and runs a PinNotifier over the crypto service.
// make() decides whether the channel's key reaches that service.
class PinDecryptionTest : public ChatStateTest, public crypto_testing::ServiceFixture {
 protected:
  void SetUp() override {
    ChatStateTest::SetUp();
    // The text is sealed with this key, and the same key is cached later; with another one the
    // decryption could not give the text back.
    key = service->generateChannelKey();
    const EncryptedBytes sealed =
        crypto_testing::realLibrary().encryptPayload(key, crypto_testing::bytesOf("meet at noon"));
    ::marlune::PinnedMessage pin;
    pin.set_message_id("d1");
    pin.set_channel_id("dm1");
    pin.set_pinned_at(1000);
    auto& m = *pin.mutable_message();
    // m refers to the message inside the pin, so this assignment replaces all of it. The encrypted
    // fields must be set after it or they would be lost.
    m = wireMessage("d1", "dm1", "");
    m.set_encrypted_content(text(sealed.ciphertext));
    m.set_nonce(text(sealed.nonce));
    // Must match the version 1 under which cacheChannelKey files the key.
    m.set_sender_key_version(1);
    state().extension<fake::FakeChatStore>().with(
        [&](fake::FakeChatStore::Data& d) { d.pins.push_back(pin); });
  }
  // The notifier holds a raw pointer to the client, so it has to go before the client does.
  void disposeOwners() override { notifier.reset(); }
  void make(bool keyArrives) {
    PinNotifier::Services services;
    services.client = client.get();
    services.scheduler = &clock;
    services.channelById = [](const QString& id) {
      models::ChannelInfo dm;
      dm.id = id;
      dm.type = QStringLiteral("dm");
      dm.members = {"me", "u2"};
      return std::optional<models::ChannelInfo>(dm);
    };
    services.ensureChannelKeys = [this, keyArrives](QString channelId,
                                                    QStringList) -> QCoro::Task<> {
      // Without the key this still finishes normally, so the missing key shows up at decryption
      // and not as a failed setup.
      if (keyArrives) service->cacheChannelKey(channelId, key, 1);
      co_return;
    };
    services.decrypt = [this](const models::ChatMessage& m) {
      return decryptChatMessageIfNeeded(m, *service).first;
    };
    notifier = std::make_unique<PinNotifier>(std::move(services));
  }
  QString shownText() const {
    const auto pins = notifier->state().pinsOf("dm1");
    return pins.isEmpty() || !pins[0].message ? QString() : pins[0].message->content;
  }

  SecretBytes key;
  std::unique_ptr<PinNotifier> notifier;
};

TEST_F(PinDecryptionTest, ThePinnedTextShowsOnceTheKeyIsSetUp) {
  make(true);
  await(notifier->subscribeToChannel("dm1"));
  EXPECT_EQ(shownText(), "meet at noon");
}

TEST_F(PinDecryptionTest, WithoutTheKeyThePlaceholderShows) {
  make(false);
  await(notifier->subscribeToChannel("dm1"));
  EXPECT_EQ(shownText(), "[Encrypted message - fetching key...]");
}

}  // namespace
}  // namespace marlune
