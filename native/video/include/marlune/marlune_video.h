/* libmarlune_video.so: the native video engine's C interface.
 *
 * Strings returned as char* are UTF-8, owned by the library and given back with
 * video_free_string; a null pointer means "nothing". Frames are 8-bit RGBA,
 * rows packed (width * height * 4 bytes), given back with
 * video_free_decoded_frame and their byte length; a null pointer means no new
 * frame. video_decode_video_frame and video_free_decoded_frame may be called
 * from any thread, also in a process whose engine was never initialised (a
 * pop-out window: it reads its parent's frames from shared memory). */
#ifndef MARLUNE_VIDEO_H
#define MARLUNE_VIDEO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MARLUNE_VIDEO_BUILDING)
#define MARLUNE_VIDEO_API __attribute__((visibility("default")))
#else
#define MARLUNE_VIDEO_API
#endif

#define MARLUNE_VIDEO_FINGERPRINT_BYTES 48
#define MARLUNE_VIDEO_KEY_BYTES 32

/* Codec codes (mask bit 1 << (code - 1)). */
#define MARLUNE_VIDEO_CODEC_H264 1
#define MARLUNE_VIDEO_CODEC_H265 2
#define MARLUNE_VIDEO_CODEC_AV1 3
/* Screen targets of video_start_screen_by_target. */
#define MARLUNE_VIDEO_TARGET_MONITOR 0
#define MARLUNE_VIDEO_TARGET_WINDOW 1
/* Capture orientations. */
#define MARLUNE_VIDEO_ORIENTATION_PORTRAIT_OR_SQUARE 1
#define MARLUNE_VIDEO_ORIENTATION_LANDSCAPE 3
/* Camera permission answers. */
#define MARLUNE_VIDEO_CAMERA_ALLOWED 0
#define MARLUNE_VIDEO_CAMERA_DENIED 1
#define MARLUNE_VIDEO_CAMERA_NO_DEVICE_ACCESS 2

/* Lifetime and transport. */
MARLUNE_VIDEO_API bool video_init(void);
MARLUNE_VIDEO_API bool video_connect(const char* endpoint, const char* channel_id,
                                     const char* user_id, const char* token,
                                     const uint8_t* fingerprint);
MARLUNE_VIDEO_API void video_disconnect(void);
MARLUNE_VIDEO_API char* video_get_last_error(void);
MARLUNE_VIDEO_API void video_free_string(char* text);
MARLUNE_VIDEO_API bool video_is_connected(void);
MARLUNE_VIDEO_API bool video_is_connection_lost(void);
MARLUNE_VIDEO_API bool video_rebind_transport(void);
MARLUNE_VIDEO_API bool video_set_channel_key(const uint8_t* key);
MARLUNE_VIDEO_API void video_set_stage_mode(bool on);

/* Camera and screen capture. */
MARLUNE_VIDEO_API bool video_start_video(void);
MARLUNE_VIDEO_API bool video_start_camera_by_id(const char* camera_id);
MARLUNE_VIDEO_API void video_stop_video(void);
MARLUNE_VIDEO_API bool video_start_screen_by_target(uint8_t kind, int64_t target);
MARLUNE_VIDEO_API void video_stop_screen_share(void);
MARLUNE_VIDEO_API bool video_is_video_enabled(void);
MARLUNE_VIDEO_API bool video_is_screen_sharing(void);
MARLUNE_VIDEO_API void video_set_capture_orientation(int32_t orientation);
MARLUNE_VIDEO_API char* video_get_last_capture_error(void);
MARLUNE_VIDEO_API int32_t video_check_camera_permission_linux(void);

/* Preview outside a session. */
MARLUNE_VIDEO_API bool video_start_preview(const char* camera_id);
MARLUNE_VIDEO_API void video_stop_preview(void);
MARLUNE_VIDEO_API uint8_t* video_take_preview_frame(int32_t* width, int32_t* height,
                                                    int32_t* byte_length);

/* Received frames. */
MARLUNE_VIDEO_API uint8_t* video_decode_video_frame(const char* user_id, int32_t* width,
                                                    int32_t* height, int32_t* byte_length);
MARLUNE_VIDEO_API void video_free_decoded_frame(uint8_t* frame, int32_t byte_length);
MARLUNE_VIDEO_API void video_clear_decoder(const char* user_id);
MARLUNE_VIDEO_API void video_clear_all_decoders(void);

/* Coding. */
MARLUNE_VIDEO_API bool video_set_video_quality(uint8_t preset);
MARLUNE_VIDEO_API uint8_t video_get_video_quality(void);
MARLUNE_VIDEO_API bool video_set_video_custom(uint32_t width, uint32_t height, uint32_t fps,
                                              uint32_t bitrate);
MARLUNE_VIDEO_API bool video_set_codec(uint8_t codec);
MARLUNE_VIDEO_API uint32_t video_get_supported_codecs(void);
MARLUNE_VIDEO_API uint32_t video_get_decode_mask(void);
MARLUNE_VIDEO_API char* video_get_video_config(void);
MARLUNE_VIDEO_API char* video_get_hw_capabilities(void);
MARLUNE_VIDEO_API char* video_get_decoder_capabilities(void);
MARLUNE_VIDEO_API char* video_recv_stats_json(void);

/* A picture fed by the caller in place of a camera. */
MARLUNE_VIDEO_API bool video_start_camera_feed(void);
MARLUNE_VIDEO_API bool video_camera_feed_frame(uint8_t* rgba, int32_t byte_length, uint32_t width,
                                               uint32_t height, uint8_t keyframe);
MARLUNE_VIDEO_API void video_stop_camera_feed(void);

/* Lists (JSON arrays). */
MARLUNE_VIDEO_API char* video_list_cameras(void);
MARLUNE_VIDEO_API char* video_list_monitors(void);
MARLUNE_VIDEO_API char* video_list_windows(void);
MARLUNE_VIDEO_API char* video_list_processes(void);

#ifdef __cplusplus
}
#endif

#endif
