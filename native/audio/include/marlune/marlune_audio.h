/* C interface of libmarlune_audio.so, the voice engine.
 *
 * Conventions:
 *  - Texts are NUL-terminated UTF-8. Booleans are one-byte C booleans.
 *  - Every char* the engine returns belongs to the engine until it is handed to
 *    audio_free_string. NULL means "nothing".
 *  - Buffers passed in belong to the caller and are read only during the call.
 *  - Any function may be called from any thread at any time. Polled functions
 *    (levels, statistics, flags) answer from a snapshot and never wait on the
 *    sound server or the network; only audio_connect blocks, for a bounded time.
 *  - After a call that answers false, audio_get_last_error gives the reason.
 */
#ifndef MARLUNE_AUDIO_H
#define MARLUNE_AUDIO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MARLUNE_AUDIO_FINGERPRINT_BYTES 48u
#define MARLUNE_AUDIO_KEY_BYTES 32u
#define MARLUNE_AUDIO_SENDER_ID_BYTES 16u
#define MARLUNE_AUDIO_SENDER_SECRET_BYTES 32u

#if defined(MARLUNE_AUDIO_BUILDING)
#define MARLUNE_AUDIO_API __attribute__((visibility("default")))
#else
#define MARLUNE_AUDIO_API
#endif

/* Engine and session. */
MARLUNE_AUDIO_API bool audio_init(void);
MARLUNE_AUDIO_API bool audio_connect(const char* endpoint, const char* channel_id,
                                     const char* user_id, const char* voice_token,
                                     const uint8_t* cert_fingerprint);
MARLUNE_AUDIO_API char* audio_get_last_error(void);
MARLUNE_AUDIO_API void audio_disconnect(void);
MARLUNE_AUDIO_API void audio_free_string(char* text);
MARLUNE_AUDIO_API bool audio_is_connected(void);
MARLUNE_AUDIO_API bool audio_is_connection_lost(void);
MARLUNE_AUDIO_API bool audio_rebind_transport(void);

/* Mute and deafen: muted sends nothing, deafened plays nothing. */
MARLUNE_AUDIO_API void audio_set_mute(bool muted);
MARLUNE_AUDIO_API void audio_set_deafen(bool deafened);
MARLUNE_AUDIO_API bool audio_is_muted(void);
MARLUNE_AUDIO_API bool audio_is_deafened(void);

/* Devices: ids are the sound server's source and sink names; NULL follows the
 * system default. The list is {"input_devices":[...],"output_devices":[...]},
 * each device {"id","name","is_default"}. */
MARLUNE_AUDIO_API char* audio_list_devices(void);
MARLUNE_AUDIO_API bool audio_set_input_device(const char* device_id);
MARLUNE_AUDIO_API bool audio_set_output_device(const char* device_id);

/* Input level (linear RMS of the last 20 ms, 0 to 1) and the voice gate. */
MARLUNE_AUDIO_API void audio_set_activation_threshold(float threshold);
MARLUNE_AUDIO_API float audio_get_input_level(void);

/* Local checks: a test sound, the microphone played back, metering only, a sample. */
MARLUNE_AUDIO_API void audio_test_audio(void);
MARLUNE_AUDIO_API bool audio_start_mic_test(void);
MARLUNE_AUDIO_API void audio_stop_mic_test(void);
MARLUNE_AUDIO_API bool audio_start_input_monitor(void);
MARLUNE_AUDIO_API void audio_stop_input_monitor(void);
MARLUNE_AUDIO_API bool audio_record_sample(uint32_t seconds);
MARLUNE_AUDIO_API bool audio_recording_active(void);
MARLUNE_AUDIO_API bool audio_play_recorded_sample(void);

/* Coding and processing. Quality presets 0-3: 48, 96, 128, 256 kbit/s (0 uses 10 ms frames).
 * Noise engines: 0 off, 1 light, 2 and 3 strongest. */
MARLUNE_AUDIO_API void audio_set_quality(uint8_t preset);
MARLUNE_AUDIO_API uint8_t audio_get_quality(void);
MARLUNE_AUDIO_API void audio_set_noise_suppression(bool on);
MARLUNE_AUDIO_API bool audio_get_noise_suppression(void);
MARLUNE_AUDIO_API void audio_set_noise_engine(uint8_t engine);
MARLUNE_AUDIO_API uint8_t audio_get_noise_engine(void);
MARLUNE_AUDIO_API void audio_set_agc(bool on);
MARLUNE_AUDIO_API bool audio_get_agc(void);
MARLUNE_AUDIO_API void audio_set_aec(bool on);
MARLUNE_AUDIO_API bool audio_get_aec(void);
MARLUNE_AUDIO_API void audio_set_fec(bool on);
MARLUNE_AUDIO_API bool audio_get_fec(void);
MARLUNE_AUDIO_API void audio_set_nack(bool on);
MARLUNE_AUDIO_API bool audio_get_nack(void);
MARLUNE_AUDIO_API void audio_set_dtx(bool on);
MARLUNE_AUDIO_API bool audio_get_dtx(void);
MARLUNE_AUDIO_API void audio_set_red(bool on);
MARLUNE_AUDIO_API bool audio_get_red(void);

/* Statistics JSON of the running session, or NULL. */
MARLUNE_AUDIO_API char* audio_get_debug_stats(void);

/* Media keys: a 32-byte key or NULL to clear; stage mode sends and plays without one. */
MARLUNE_AUDIO_API bool audio_set_channel_key(const uint8_t* key);
MARLUNE_AUDIO_API void audio_set_stage_mode(bool on);
MARLUNE_AUDIO_API void audio_set_mls_warmup(bool on);
MARLUNE_AUDIO_API void audio_set_mls_per_sender(bool on);
MARLUNE_AUDIO_API void audio_set_per_sender_gate_allowed(bool allowed);
MARLUNE_AUDIO_API bool audio_seed_sender_ratchet(const uint8_t* sender_id,
                                                 const uint8_t* base_secret);

/* Participants. Gains run from 0 to 2; 1 is the sender's own level. */
MARLUNE_AUDIO_API bool audio_reset_participant(const char* user_id);
MARLUNE_AUDIO_API bool audio_set_user_volume(const char* user_id, float gain);
MARLUNE_AUDIO_API float audio_get_user_volume(const char* user_id);
MARLUNE_AUDIO_API bool audio_get_is_speaking(const char* user_id);

/* Diagnostic capture: figures kept in memory for the given seconds; stop returns them as JSON. */
MARLUNE_AUDIO_API bool audio_start_diagnostic(uint32_t seconds);
MARLUNE_AUDIO_API char* audio_stop_diagnostic(void);

#ifdef __cplusplus
}
#endif

#endif /* MARLUNE_AUDIO_H */
