/*
 * Runs one outgoing capture, an optional preview and the received pictures of other users on top
 * of one media path. Captured pictures go through onLocalPicture, which sends them and keeps the
 * latest; received ones are pulled when decode or the pop-out publisher asks. Where controlMutex_
 * and frameMutex_ are both held, controlMutex_ is taken first. Sink callbacks must not take
 * controlMutex_, because capture threads are joined while it is held. Without init, decode reads
 * the parent process's frames instead.
 */
#include "engine.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace marlune::video::engine {

namespace {
constexpr auto kPublishInterval = std::chrono::milliseconds(4);
constexpr auto kIdlePublishInterval = std::chrono::milliseconds(50);
}  // namespace

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
  media_ = std::make_unique<VideoMediaPath>(control_);
}

// Joins the publishing thread without holding controlMutex_, because that thread may need it in
// forPopout and the join would never end. publisher_ is then reset under controlMutex_, since
// updateSubscriptions reads it there.
void Engine::endSlots() {
  {
    std::lock_guard lock(publishMutex_);
    publishStop_ = true;
  }
  publishWake_.notify_all();
  if (publishThread_.joinable()) publishThread_.join();
  std::lock_guard lock(controlMutex_);
  publisher_.reset();
}

Engine::~Engine() {
  endSlots();
  std::lock_guard lock(controlMutex_);
  if (session_) session_->stop();
  if (preview_) preview_->stop();
  session_.reset();
  preview_.reset();
  media_->disconnect();
}

bool Engine::init() {
  std::lock_guard lock(controlMutex_);
  if (initialized_) return true;
  control_.init(options_.probe);
  try {
    publisher_ = std::make_unique<SlotPublisher>(
        [this](const std::string& user, std::uint64_t after) { return forPopout(user, after); });
    publishThread_ = std::thread([this] { publishLoop(); });
  } catch (const std::exception& e) {
    // Pop-out windows then show no video; the engine itself works.
    setError(std::string("frames cannot be shared with pop-out windows: ") + e.what());
  }
  initialized_ = true;
  return true;
}

void Engine::publishLoop() {
  std::unique_lock lock(publishMutex_);
  while (!publishStop_) {
    // Publishing runs without publishMutex_, so endSlots can set the stop flag meanwhile. The flag
    // is checked again under the lock before the wait, so a stop is not missed.
    lock.unlock();
    publisher_->publishOnce();
    // Without a pop-out reading, the slots are looked at less often.
    const bool idle = publisher_->requested().empty();
    lock.lock();
    publishWake_.wait_for(lock, idle ? kIdlePublishInterval : kPublishInterval,
                          [this] { return publishStop_; });
  }
}

bool Engine::connect(const ConnectParams& params) {
  if (!initialized_) {
    setError("video engine is not initialised (video_init first)");
    return false;
  }
  transport::JoinRequest r;
  r.endpoint = params.endpoint;
  r.channelId = params.channelId;
  r.userId = params.userId;
  r.voiceToken = params.token;
  std::copy(params.fingerprint.begin(), params.fingerprint.end(), r.certFingerprint.begin());
  r.kind = transport::MediaKind::Video;
  std::lock_guard lock(controlMutex_);
  localUser_ = params.userId;
  // Emptying the record of what was sent makes updateSubscriptions send the wanted list over the
  // new connection; an empty list is not sent.
  sentSubscriptions_.clear();
  if (!media_->connect(r)) {
    setError(media_->lastError());
    return false;
  }
  updateSubscriptions();
  return true;
}

void Engine::disconnect() {
  std::unique_ptr<CaptureSource> old;
  {
    std::lock_guard lock(controlMutex_);
    // Moved out under the lock and stopped after it, so other callers need not wait for the
    // capture thread to end. A separate preview keeps running.
    old = std::move(session_);
    sessionKind_ = SessionKind::None;
  }
  if (old) old->stop();
  media_->disconnect();
  std::lock_guard lock(controlMutex_);
  subscribed_.clear();
  sentSubscriptions_.clear();
  localUser_.clear();
  std::lock_guard frames(frameMutex_);
  received_.clear();
  decodeTaken_.clear();
}

std::optional<std::string> Engine::lastError() const {
  std::lock_guard lock(frameMutex_);
  return lastError_;
}

// Takes frameMutex_, so it must not be called with that lock held; holding controlMutex_ is fine.
void Engine::setError(std::string text) {
  std::lock_guard lock(frameMutex_);
  lastError_ = std::move(text);
}

bool Engine::isConnected() const {
  return media_->isConnected();
}
bool Engine::isConnectionLost() const {
  return media_->isConnectionLost();
}
bool Engine::rebind() {
  if (media_->rebind()) return true;
  setError(media_->lastError());
  return false;
}

bool Engine::setChannelKey(const std::uint8_t* key) {
  if (!key) return media_->setChannelKey(std::nullopt);
  return media_->setChannelKey(std::span<const std::uint8_t>(key, 32));
}

void Engine::setStageMode(bool on) {
  media_->setStageMode(on);
}

std::vector<CameraInfo> Engine::cameras() const {
  auto list = listV4l2Cameras(options_.deviceDir);
  // The synthetic camera comes last, so an empty id picks a real one whenever one is listed.
  if (options_.syntheticCamera) {
    const Preset& p = presetFor(Quality::Low);
    list.push_back(
        {kSyntheticCameraId, kSyntheticCameraName, {{p.width, p.height, p.fps, "RGBA"}}});
  }
  return list;
}

int Engine::cameraPermission() const {
  PermissionProbe p = systemPermissionProbe();
  p.dir = options_.deviceDir;
  return engine::cameraPermission(p);
}

// Reads orientation_, so callers hold controlMutex_. Width and height are capped one by one: 1920
// x 1080 becomes 1280 x 720.
CaptureRequest Engine::request() const {
  const Preset& p = presetFor(control_.quality());
  CaptureRequest r;
  // Cameras capture at 720p at most; sharper pictures come from the screen.
  r.width = std::min(p.width, 1280);
  r.height = std::min(p.height, 720);
  r.fps = p.fps;
  r.orientation = orientation_;
  return r;
}

std::unique_ptr<CaptureSource> Engine::openCamera(const std::string& wanted,
                                                  const CaptureSinks& sinks) {
  std::string id = wanted;
  if (id.empty()) {
    const auto list = cameras();
    if (list.empty()) throw CaptureError("no camera found");
    id = list.front().id;
  }
  if (options_.syntheticCamera && id == kSyntheticCameraId)
    return openSyntheticCamera(request(), sinks);
  // The id must start with the device directory and /video, as /dev/video0 does for /dev. The
  // synthetic id ends here too when that camera is switched off.
  if (id.rfind(options_.deviceDir + "/video", 0) != 0)
    throw CaptureError("no camera with id " + id);
  return openV4l2Camera(id, request(), sinks);
}

CaptureSinks Engine::sessionSinks() {
  CaptureSinks s;
  s.picture = [this](Picture&& p, std::uint64_t micros) { onLocalPicture(std::move(p), micros); };
  s.failed = [this](const std::string& text) { onCaptureFailed(text); };
  return s;
}

// Runs on the capture's thread, or on the caller's for a feed. The picture is sent first, then
// copied for a mirrored preview, and moved into local_ last, because the move empties it.
void Engine::onLocalPicture(Picture&& picture, std::uint64_t micros) {
  media_->sendPicture(picture, micros);
  std::lock_guard lock(frameMutex_);
  // One counter numbers local, preview and received pictures, so a reader can tell a new picture
  // by comparing a single number.
  const std::uint64_t g = ++generation_;
  if (previewMirrorsSession_) preview_picture_ = {g, picture};
  local_ = {g, std::move(picture)};
}

// Records the text and leaves the session in place until a later call stops it: this runs on the
// capture's own thread, which cannot join itself.
void Engine::onCaptureFailed(const std::string& text) {
  setCaptureError(text);
}

void Engine::setCaptureError(std::string text) {
  std::lock_guard lock(frameMutex_);
  captureError_ = std::move(text);
}

std::optional<std::string> Engine::takeCaptureError() {
  std::lock_guard lock(frameMutex_);
  auto e = std::move(captureError_);
  // Moving out of an optional leaves it holding a moved-from string, so without the reset the next
  // call would report an error again.
  captureError_.reset();
  return e;
}

// The old session and a separate preview are stopped before the new camera is opened, because
// either may hold the same device and the opening would then fail as busy.
bool Engine::startCamera(const std::string& id) {
  std::lock_guard lock(controlMutex_);
  std::unique_ptr<CaptureSource> old = std::move(session_);
  sessionKind_ = SessionKind::None;
  if (old) old->stop();
  // The preview's camera is the session's now: the preview shows its pictures.
  const bool previewWasOn = previewOn_;
  if (preview_) {
    preview_->stop();
    preview_.reset();
  }
  // Set before the first picture can arrive: a camera is coded at the negotiated size.
  media_->setKeepPictureSize(false);
  try {
    session_ = openCamera(id, sessionSinks());
  } catch (const CaptureError& e) {
    setCaptureError(e.what());
    if (previewWasOn) {
      // The preview's own camera was closed above, so it is opened again. A failure here is
      // ignored, which keeps the text of the first one for the caller.
      try {
        CaptureSinks s;
        s.picture = [this](Picture&& p, std::uint64_t) {
          std::lock_guard l(frameMutex_);
          preview_picture_ = {++generation_, std::move(p)};
        };
        s.failed = [this](const std::string& text) { setCaptureError(text); };
        preview_ = openCamera(previewId_, s);
      } catch (const CaptureError&) {
      }
    }
    return false;
  }
  sessionKind_ = SessionKind::Camera;
  cameraId_ = id;
  previewMirrorsSession_ = previewWasOn;
  media_->requestKeyframe();
  return true;
}

void Engine::stopCamera() {
  std::lock_guard lock(controlMutex_);
  if (sessionKind_ != SessionKind::Camera) return;
  // Stopped before frameMutex_ is taken: the last sink call may be waiting for that mutex, and
  // joining its thread while holding it would never end. Once stopped, the capture cannot refill
  // local_ either.
  session_->stop();
  session_.reset();
  sessionKind_ = SessionKind::None;
  std::lock_guard frames(frameMutex_);
  local_ = {};
  // A mirrored preview has no camera of its own and ends with the session.
  if (previewMirrorsSession_) {
    previewMirrorsSession_ = false;
    previewOn_ = false;
  }
}

bool Engine::startScreen(std::uint8_t kind, std::int64_t handle) {
  std::lock_guard lock(controlMutex_);
  if (session_) session_->stop();
  session_.reset();
  sessionKind_ = SessionKind::None;
  previewMirrorsSession_ = false;
  // Set before the capture starts: its first picture is already coded at its own size.
  media_->setKeepPictureSize(true);
  try {
    session_ = openScreenCapture(kind, handle, presetFor(control_.quality()).fps, sessionSinks());
  } catch (const CaptureError& e) {
    media_->setKeepPictureSize(false);
    setCaptureError(e.what());
    return false;
  }
  sessionKind_ = SessionKind::Screen;
  media_->requestKeyframe();
  return true;
}

void Engine::stopScreen() {
  std::lock_guard lock(controlMutex_);
  if (sessionKind_ != SessionKind::Screen) return;
  session_->stop();
  session_.reset();
  sessionKind_ = SessionKind::None;
  std::lock_guard frames(frameMutex_);
  local_ = {};
}

bool Engine::cameraOn() const {
  std::lock_guard lock(controlMutex_);
  return sessionKind_ == SessionKind::Camera || sessionKind_ == SessionKind::Feed;
}

bool Engine::screenOn() const {
  std::lock_guard lock(controlMutex_);
  return sessionKind_ == SessionKind::Screen;
}

void Engine::setOrientation(std::int32_t code) {
  if (code != kOrientationLandscape && code != kOrientationPortraitOrSquare) return;
  std::string cameraId, previewId;
  bool restartCamera = false, restartPreview = false;
  {
    std::lock_guard lock(controlMutex_);
    if (orientation_ == code) return;
    orientation_ = code;
    // What to restart is noted under the lock and done after it, since startCamera and
    // startPreview take controlMutex_ themselves. A mirrored preview is not restarted, as it
    // follows the session's camera.
    restartCamera = sessionKind_ == SessionKind::Camera;
    restartPreview = previewOn_ && !previewMirrorsSession_;
    cameraId = cameraId_;
    previewId = previewId_;
  }
  // A running camera starts again in the new orientation.
  if (restartCamera) startCamera(cameraId);
  if (restartPreview) startPreview(previewId);
}

bool Engine::startFeed() {
  std::lock_guard lock(controlMutex_);
  if (session_) session_->stop();
  session_.reset();
  previewMirrorsSession_ = false;
  // A feed has no capture object, so session_ stays null and the kind alone marks it as running.
  sessionKind_ = SessionKind::Feed;
  media_->setKeepPictureSize(false);
  media_->requestKeyframe();
  return true;
}

bool Engine::feed(const std::uint8_t* rgba, std::int32_t length, std::uint32_t width,
                  std::uint32_t height, bool keyframe) {
  {
    std::lock_guard lock(controlMutex_);
    if (sessionKind_ != SessionKind::Feed) {
      setError("video_camera_feed_frame: the camera feed is not started");
      return false;
    }
  }
  // The length must match exactly: 640 x 480 needs 1228800 bytes. A negative length turns into a
  // huge unsigned value and fails the comparison.
  if (!rgba || width < 16 || height < 16 || width > 7680 || height > 4320 ||
      static_cast<std::uint64_t>(length) != static_cast<std::uint64_t>(width) * height * 4) {
    setError(
        "video_camera_feed_frame: the frame is not width x height x 4 bytes of RGBA (at least 16 x "
        "16)");
    return false;
  }
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.rgba.assign(rgba, rgba + length);
  if (keyframe) media_->requestKeyframe();
  onLocalPicture(std::move(p), steadyMicros());
  return true;
}

void Engine::stopFeed() {
  std::lock_guard lock(controlMutex_);
  if (sessionKind_ != SessionKind::Feed) return;
  sessionKind_ = SessionKind::None;
  std::lock_guard frames(frameMutex_);
  local_ = {};
}

bool Engine::startPreview(const std::string& id) {
  std::lock_guard lock(controlMutex_);
  if (preview_) {
    preview_->stop();
    preview_.reset();
  }
  previewOn_ = false;
  previewId_ = id;
  // The session already has this camera open, so the preview mirrors its pictures instead of
  // opening the device a second time. An empty id accepts whichever camera the session uses.
  if (sessionKind_ == SessionKind::Camera && (id.empty() || id == cameraId_)) {
    previewOn_ = true;
    previewMirrorsSession_ = true;
    return true;
  }
  CaptureSinks s;
  s.picture = [this](Picture&& p, std::uint64_t) {
    std::lock_guard l(frameMutex_);
    preview_picture_ = {++generation_, std::move(p)};
  };
  s.failed = [this](const std::string& text) { setCaptureError(text); };
  try {
    preview_ = openCamera(id, s);
  } catch (const CaptureError& e) {
    setCaptureError(e.what());
    return false;
  }
  previewOn_ = true;
  return true;
}

void Engine::stopPreview() {
  std::lock_guard lock(controlMutex_);
  if (preview_) preview_->stop();
  preview_.reset();
  previewOn_ = false;
  previewMirrorsSession_ = false;
  std::lock_guard frames(frameMutex_);
  preview_picture_ = {};
}

std::optional<Picture> Engine::takePreview() {
  std::lock_guard lock(frameMutex_);
  // Generation 0 means nothing is stored; an equal number means this picture was handed out
  // before. The picture stays stored, and the caller gets a copy.
  if (preview_picture_.generation == 0 || preview_picture_.generation == previewTaken_)
    return std::nullopt;
  previewTaken_ = preview_picture_.generation;
  return preview_picture_.picture;
}

// Puts the picture in received_, where decode and forPopout both find it and each compares it with
// its own mark. One reader therefore does not use up a picture for the other.
void Engine::pull(const std::string& userId) {
  if (auto p = media_->takePicture(userId)) {
    std::lock_guard lock(frameMutex_);
    received_[userId] = {++generation_, std::move(p->picture)};
  }
}

// Callers hold controlMutex_. The set sorts the names and removes doubles, so the comparison with
// the last list does not depend on the order of requests.
void Engine::updateSubscriptions() {
  // The senders asked for: pulled here, or read by a pop-out window.
  std::set<std::string> wanted = subscribed_;
  if (publisher_)
    for (auto& u : publisher_->requested()) wanted.insert(u);
  wanted.erase(localUser_);
  std::vector<std::string> list(wanted.begin(), wanted.end());
  // The record changes just when the new list was accepted; after a refusal, or while
  // disconnected, a later call tries again.
  if (list == sentSubscriptions_ || !media_->isConnected()) return;
  if (media_->setSubscriptions(list)) sentSubscriptions_ = std::move(list);
}

// Gives the publisher a picture newer than the one it has: with 41 as after, generation 42 is
// returned and 41 is not. controlMutex_ is released before the pull, so the two locks are not
// nested here.
std::optional<std::pair<std::uint64_t, Picture>> Engine::forPopout(const std::string& userId,
                                                                   std::uint64_t after) {
  {
    std::lock_guard lock(controlMutex_);
    updateSubscriptions();
  }
  pull(userId);
  std::lock_guard lock(frameMutex_);
  auto it = received_.find(userId);
  if (it == received_.end() || it->second.generation <= after) return std::nullopt;
  return std::make_pair(it->second.generation, it->second.picture);
}

std::optional<Picture> Engine::decode(const std::string& userId) {
  if (!initialized_) {
    // A pop-out window: its parent's frames.
    std::lock_guard lock(readerMutex_);
    const pid_t parent = getppid();
    // The parent is looked up at each call, because a process gets another parent when its own
    // ends; the reader is then made anew for that one.
    if (!reader_ || reader_->parent() != parent) reader_ = std::make_unique<SlotReader>(parent);
    return reader_->take(userId);
  }
  {
    std::lock_guard lock(controlMutex_);
    if (!localUser_.empty() && userId == localUser_ && sessionKind_ != SessionKind::None) {
      std::lock_guard frames(frameMutex_);
      if (local_.generation == 0 || local_.generation == localTaken_) return std::nullopt;
      localTaken_ = local_.generation;
      return local_.picture;
    }
    // The insert succeeds just for a sender not yet in the set, so the list is not worked out
    // again with each picture.
    if (subscribed_.insert(userId).second) updateSubscriptions();
  }
  pull(userId);
  std::lock_guard lock(frameMutex_);
  auto it = received_.find(userId);
  if (it == received_.end()) return std::nullopt;
  std::uint64_t& taken = decodeTaken_[userId];
  if (it->second.generation == taken) return std::nullopt;
  taken = it->second.generation;
  return it->second.picture;
}

void Engine::clearDecoder(const std::string& userId) {
  if (!initialized_) {
    std::lock_guard lock(readerMutex_);
    if (reader_) reader_->release(userId);
    return;
  }
  media_->clearDecoder(userId);
  std::lock_guard lock(controlMutex_);
  subscribed_.erase(userId);
  // A sender that a pop-out window still reads stays subscribed, because updateSubscriptions adds
  // the publisher's requests again.
  updateSubscriptions();
  std::lock_guard frames(frameMutex_);
  received_.erase(userId);
  decodeTaken_.erase(userId);
}

void Engine::clearAllDecoders() {
  if (!initialized_) {
    std::lock_guard lock(readerMutex_);
    if (reader_) reader_->releaseAll();
    return;
  }
  media_->clearAllDecoders();
  std::lock_guard lock(controlMutex_);
  // Just the requests made through decode are dropped here; each sender returns to the set with
  // its next decode call.
  subscribed_.clear();
  updateSubscriptions();
  std::lock_guard frames(frameMutex_);
  received_.clear();
  decodeTaken_.clear();
}

std::string Engine::receiveStatsText() const {
  // One snapshot feeds all the fields, and the ordered object writes them in the order given here.
  // Counters of the sending side are included too.
  const MediaStats s = media_->stats();
  nlohmann::ordered_json j;
  j["pictures_offered"] = s.picturesOffered;
  j["pictures_skipped"] = s.picturesSkipped;
  j["frames_sent"] = s.framesSent;
  j["keyframes_sent"] = s.keyframesSent;
  j["datagrams_sent"] = s.datagramsSent;
  j["frames_dropped_sending"] = s.framesDroppedSending;
  j["keyframe_requests_received"] = s.keyframeRequestsReceived;
  j["datagrams_received"] = s.datagramsReceived;
  j["datagrams_malformed"] = s.datagramsMalformed;
  j["frames_received"] = s.framesReceived;
  j["frames_incomplete"] = s.framesIncomplete;
  j["frames_late"] = s.framesLate;
  j["frames_awaiting_keyframe"] = s.framesAwaitingKeyframe;
  j["frames_dropped_busy"] = s.framesDroppedBusy;
  j["decode_errors"] = s.decodeErrors;
  j["pictures_decoded"] = s.picturesDecoded;
  j["pictures_replaced"] = s.picturesReplaced;
  j["keyframe_requests_sent"] = s.keyframeRequestsSent;
  j["dropped_no_key"] = s.droppedNoKey;
  j["dropped_clear"] = s.droppedClear;
  j["decrypt_failures"] = s.decryptFailures;
  j["dropped_protection_malformed"] = s.droppedProtectionMalformed;
  return j.dump();
}

}  // namespace marlune::video::engine
