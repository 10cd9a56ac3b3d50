/*
 * Asks the audio engine for its devices and repacks them into maps and lists that QML can read.
 * The provider finds the engine, initialises it, lists the devices and passes them to
 * audioDevicesValue, which calls deviceList once for inputs and once for outputs. Nothing is
 * awaited, so the listing runs to its end in one go.
 */
#include "features/settings/audio_devices.h"

#include "core/services/voice/audio_ffi.h"

#include <QVariantList>
#include <QVariantMap>

namespace marlune {

namespace {

QVariantList deviceList(const std::vector<voice::AudioDevice>& devices) {
  QVariantList out;
  for (const auto& device : devices) {
    out.append(QVariantMap{{QStringLiteral("id"), device.id},
                           {QStringLiteral("name"), device.name},
                           {QStringLiteral("isDefault"), device.isDefault}});
  }
  return out;
}

}  // namespace

QVariant audioDevicesValue(const voice::AudioDevices& devices) {
  return QVariantMap{{QStringLiteral("inputDevices"), deviceList(devices.inputDevices)},
                     {QStringLiteral("outputDevices"), deviceList(devices.outputDevices)}};
}

const state::Provider<state::AsyncNotifier<QVariant>> audioDevicesProvider =
    state::futureProvider<QVariant>(QStringLiteral("audioDevices"),
                                    [](state::Ref& ref) -> QCoro::Task<QVariant> {
                                      voice::AudioFFI* ffi = ref.read(voice::audioFfiProvider).ffi;
                                      if (ffi == nullptr || !ffi->isLoaded()) {
                                        // A QVariant holding nullptr reaches QML as null; a
                                        // default-constructed one would arrive as undefined.
                                        co_return QVariant::fromValue(nullptr);
                                      }
                                      // Runs again on each evaluation, so also after a view
                                      // invalidates the provider.
                                      ffi->init();
                                      co_return audioDevicesValue(ffi->listDevices());
                                    });

}  // namespace marlune
