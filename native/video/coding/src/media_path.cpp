/*
 * Carries encoded video between the local user and remote senders over a MediaLink. An outgoing
 * picture is paced, encoded, cut into fragments, sealed and sent on the caller's thread. An
 * incoming datagram is opened and reassembled on the thread that delivers it, then queued for one
 * worker, which runs the decoders and leaves the newest picture per sender for takePicture. A gap,
 * a full queue or a decode error makes that sender wait for a keyframe, which is requested by
 * control message. Link, sending, receiving, queue, pictures and counters have separate mutexes,
 * and connect and attach both disconnect first.
 */
#include "marlune/video_media.h"

#include "marlune/transport/frame_protector.h"
#include "media_wire.h"

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace marlune::video {
namespace {

using transport::ControlMessage;
using transport::SenderId;

// Counts waiting jobs of all senders together, not the one being decoded. With 64 waiting,
// onDatagram drops the next frame.
constexpr std::size_t kMaxQueuedFrames = 64;

class ConnectionLink final : public MediaLink {
 public:
  explicit ConnectionLink(std::shared_ptr<transport::Connection> conn) : conn_(std::move(conn)) {}
  bool sendDatagram(std::span<const std::uint8_t> d) override { return conn_->sendDatagram(d); }
  bool sendControl(const ControlMessage& m) override { return conn_->sendControl(m); }
  std::size_t maxDatagramPayload() const override { return conn_->stats().maxDatagramPayload; }
  // Reports nothing until both values are positive, and negotiate then keeps the full preset.
  std::optional<NetworkWindow> window() const override {
    const auto s = conn_->stats();
    if (s.congestionWindow == 0 || s.smoothedRtt.count() <= 0) return std::nullopt;
    return NetworkWindow{s.congestionWindow, static_cast<std::uint64_t>(s.smoothedRtt.count())};
  }

 private:
  std::shared_ptr<transport::Connection> conn_;
};

// Receive state of one sender, guarded by recvMutex. streamId counts only with haveStream,
// lastFrame only with haveLast. needKeyframe starts true because a decoder cannot begin on a frame
// that depends on earlier ones.
struct SenderState {
  wire::FrameAssembler assembler;
  bool haveStream = false;
  std::uint32_t streamId = 0;
  bool needKeyframe = true;
  bool haveLast = false;
  std::uint32_t lastFrame = 0;
  std::optional<std::uint32_t> lastRequestFrame;
  bool requestPending = false;
};

// Clearing decoders goes through the same queue as frames, since only the worker touches them.
// Frames queued before a Clear are thus decoded first, and those after it meet a fresh decoder.
struct DecodeJob {
  enum class Kind { Decode, Clear, ClearAll } kind = Kind::Decode;
  SenderId sender{};
  wire::AssembledFrame frame;
};

void addProtectorStats(MediaStats& s, const transport::FrameProtectorStats& p) {
  s.droppedNoKey += p.droppedNoKey;
  s.droppedClear += p.droppedClear;
  s.decryptFailures += p.decryptFailures;
  s.droppedProtectionMalformed += p.droppedMalformed;
}

}  // namespace

// Lock order: linkMutex, jobMutex and statsMutex may be taken while sendMutex or recvMutex is
// held, never the other way round. The worker therefore releases jobMutex before it decodes or
// calls decodeFailed, which takes recvMutex.
struct VideoMediaPath::Impl {
  explicit Impl(CodingControl& c) : control(c) {
    worker = std::thread([this] { decodeLoop(); });
  }

  // Disconnecting comes first because the connection's handlers hold a raw pointer to this object.
  // stopping is set under jobMutex so the worker cannot miss it between its check and its wait;
  // jobs still queued are abandoned.
  ~Impl() {
    disconnect();
    {
      std::lock_guard lock(jobMutex);
      stopping = true;
    }
    jobCv.notify_all();
    worker.join();
    sodium_memzero(key.data(), key.size());
  }

  CodingControl& control;

  // The link and the frame protection.
  mutable std::mutex linkMutex;
  std::shared_ptr<MediaLink> link;
  std::shared_ptr<transport::Connection> conn;
  std::shared_ptr<transport::FrameProtector> protector;
  std::vector<std::uint8_t> key;  // the media key, kept for the next protector
  bool stage = false;
  std::string lastError;
  MediaStats protectorBase;  // counts of protectors already gone

  // Sending.
  std::mutex sendMutex;
  std::unique_ptr<Encoder> encoder;
  Codec encoderCodec = Codec::H264;
  Negotiated encoderValues{};
  std::atomic<bool> forceKeyframe{true};  // also set from the network thread
  std::atomic<bool> keepPictureSize{false};
  std::uint32_t nextFrame = 0;
  std::optional<std::uint64_t> lastSentMicros;

  // Receiving.
  std::mutex recvMutex;
  std::map<SenderId, SenderState> senders;
  // Filled by takePicture and kept over reconnects. A keyframe request names a user id, while a
  // datagram's header gives only the SenderId.
  std::map<SenderId, std::string> names;

  // The decoder worker.
  std::mutex jobMutex;
  std::condition_variable jobCv;
  std::condition_variable idleCv;
  std::deque<DecodeJob> jobs;
  bool busy = false;
  bool stopping = false;
  std::map<SenderId, std::unique_ptr<Decoder>> decoders;  // the worker's own
  std::thread worker;

  // The newest picture per sender.
  std::mutex picMutex;
  std::map<SenderId, ReceivedPicture> newest;

  mutable std::mutex statsMutex;
  MediaStats counts;

  template <typename F>
  void count(F&& f) {
    std::lock_guard lock(statsMutex);
    f(counts);
  }

  // Hands out shared copies, so link and protector stay alive for the caller even if disconnect or
  // a new connect replaces them meanwhile.
  std::pair<std::shared_ptr<MediaLink>, std::shared_ptr<transport::FrameProtector>> current() {
    std::lock_guard lock(linkMutex);
    return {link, protector};
  }

  // The caller must hold linkMutex. The new protector takes over the stored stage mode and key,
  // and the old one's counts move to protectorBase so that stats does not fall back at a
  // reconnect.
  void installProtector(const std::string& localUserId) {
    auto p = std::make_shared<transport::FrameProtector>(transport::MediaKind::Video,
                                                         transport::senderIdForUser(localUserId));
    p->setStageMode(stage);
    if (!key.empty()) p->setKey(std::span<const std::uint8_t>(key));
    if (protector) addProtectorStats(protectorBase, protector->stats());
    protector = std::move(p);
  }

  // Takes the mutexes one after another, never two at once. Frame numbers restart at 0 and the
  // next frame is forced to be a keyframe, as receivers of a new stream need one. Waiting frames
  // give way to a single ClearAll for the worker.
  void resetStreams() {
    {
      std::lock_guard lock(sendMutex);
      encoder.reset();
      forceKeyframe = true;
      nextFrame = 0;
      lastSentMicros.reset();
    }
    {
      std::lock_guard lock(recvMutex);
      senders.clear();
    }
    {
      std::lock_guard lock(jobMutex);
      jobs.clear();
      jobs.push_back(DecodeJob{DecodeJob::Kind::ClearAll, {}, {}});
    }
    jobCv.notify_all();
    std::lock_guard lock(picMutex);
    newest.clear();
  }

  // Can be called repeatedly: without a connection it still drops the link and resets the streams.
  // The streams are reset after the connection has been told to stop.
  void disconnect() {
    std::shared_ptr<transport::Connection> old;
    {
      std::lock_guard lock(linkMutex);
      old = std::move(conn);
      link.reset();
    }
    if (old) old->disconnect();  // outside the lock: its thread may be delivering to us
    old.reset();
    resetStreams();
  }

  // Keyframe requests found while holding recvMutex, sent after.
  struct Request {
    std::string userId;
  };

  // The caller must hold recvMutex and pass the collected requests to send after releasing it.
  // Requests are spaced by frame number rather than time. The unsigned difference survives
  // wrap-around: from 4,294,967,295 to frame 4 it is 5.
  void maybeRequest(SenderState& st, const SenderId& sender, std::uint32_t frameNumber,
                    std::vector<Request>& out) {
    if (st.lastRequestFrame &&
        static_cast<std::uint32_t>(frameNumber - *st.lastRequestFrame) < kKeyframeRetryFrames) {
      return;
    }
    const auto name = names.find(sender);
    if (name == names.end()) {
      st.requestPending = true;  // asked once the sender's user id is known
      return;
    }
    st.lastRequestFrame = frameNumber;
    st.requestPending = false;
    out.push_back({name->second});
  }

  void send(const std::vector<Request>& requests) {
    if (requests.empty()) return;
    auto [l, p] = current();
    for (const auto& r : requests) {
      if (l &&
          l->sendControl(ControlMessage{ControlMessage::Kind::KeyframeRequest, r.userId, {}})) {
        count([](MediaStats& s) { ++s.keyframeRequestsSent; });
      }
    }
  }

  // Every datagram is counted on arrival, then opened, assembled and checked for continuity. Only
  // a keyframe, or a frame directly following the last one while no keyframe is awaited, reaches
  // the decoder queue.
  void onDatagram(std::span<const std::uint8_t> datagram) {
    count([](MediaStats& s) { ++s.datagramsReceived; });
    auto [l, p] = current();
    if (!p) return;
    std::vector<std::uint8_t> payload;
    transport::FrameHeader header;
    if (!p->open(datagram, payload, &header)) return;  // counted by the protector
    std::vector<Request> requests;
    {
      std::lock_guard lock(recvMutex);
      SenderState& st = senders[header.sender];
      if (!st.haveStream || st.streamId != header.streamId) {
        // A new stream of that sender (it connected again): start over.
        st.assembler.reset();
        st.haveStream = true;
        st.streamId = header.streamId;
        st.haveLast = false;
        st.needKeyframe = true;
      }
      // The assembler keeps running totals, so the difference around add is what this one datagram
      // caused. The snapshot comes after a possible reset, which keeps that reset out of the
      // difference.
      const auto before =
          std::tuple{st.assembler.incomplete(), st.assembler.late(), st.assembler.malformed()};
      auto frame = st.assembler.add(payload);
      const auto incomplete = st.assembler.incomplete() - std::get<0>(before);
      const auto late = st.assembler.late() - std::get<1>(before);
      const auto malformed = st.assembler.malformed() - std::get<2>(before);
      if (incomplete || late || malformed) {
        count([&](MediaStats& s) {
          s.framesIncomplete += incomplete;
          s.framesLate += late;
          s.datagramsMalformed += malformed;
        });
      }
      if (incomplete) {
        st.needKeyframe = true;
        if (auto h = wire::parseFragment(payload))
          maybeRequest(st, header.sender, h->frameNumber, requests);
      }
      if (frame) {
        count([](MediaStats& s) { ++s.framesReceived; });
        const std::uint32_t fn = frame->header.frameNumber;
        // Compared in 32 bits, so frame 0 after 4,294,967,295 still counts as continuous.
        // lastFrame moves on for withheld frames too.
        const bool continuous = st.haveLast && fn == st.lastFrame + 1;
        st.haveLast = true;
        st.lastFrame = fn;
        if (frame->header.keyframe) {
          st.needKeyframe = false;
          st.lastRequestFrame.reset();
        } else if (st.needKeyframe || !continuous) {
          // One gap makes all later frames wait, even consecutive ones, because they build on a
          // picture the decoder never got. After frames 5 and 7, frame 8 is withheld too unless it
          // is a keyframe.
          st.needKeyframe = true;
          count([](MediaStats& s) { ++s.framesAwaitingKeyframe; });
          maybeRequest(st, header.sender, fn, requests);
          frame.reset();
        }
      }
      if (frame) {
        std::unique_lock jl(jobMutex);
        if (jobs.size() >= kMaxQueuedFrames) {
          jl.unlock();
          // Set even if the dropped frame was itself a keyframe, which had just cleared the flag;
          // the frames after it would have nothing to build on.
          st.needKeyframe = true;
          count([](MediaStats& s) { ++s.framesDroppedBusy; });
          maybeRequest(st, header.sender, frame->header.frameNumber, requests);
        } else {
          jobs.push_back(DecodeJob{DecodeJob::Kind::Decode, header.sender, std::move(*frame)});
          jl.unlock();
          jobCv.notify_one();
        }
      }
    }
    send(requests);
  }

  void onControl(const ControlMessage& m) {
    if (m.kind != ControlMessage::Kind::KeyframeRequest) return;
    count([](MediaStats& s) { ++s.keyframeRequestsReceived; });
    forceKeyframe = true;
  }

  // Runs on the worker. Forgetting the last request lets a new one go out at once instead of
  // waiting out the retry distance. A sender already removed by a reset is ignored.
  void decodeFailed(const SenderId& sender) {
    std::vector<Request> requests;
    {
      std::lock_guard lock(recvMutex);
      auto it = senders.find(sender);
      if (it == senders.end()) return;
      it->second.needKeyframe = true;
      it->second.lastRequestFrame.reset();
      maybeRequest(it->second, sender, it->second.lastFrame, requests);
    }
    send(requests);
  }

  // Worker only. Keeps one decoder per sender, as each holds that stream's reference pictures, and
  // replaces it when the codec changes. The probe's first backend wins, with the built-in list as
  // substitute.
  Decoder& decoderFor(const SenderId& sender, Codec codec) {
    auto& d = decoders[sender];
    if (!d || d->codec() != codec) {
      d.reset();
      const ProbeResult probed = control.probeResult();
      const auto* listed = probed.decode.backendsFor(codec);
      const std::string backend = listed && !listed->empty()
                                      ? listed->front()
                                      : std::string(decodeBackendsFor(codec).front());
      d = createDecoder(backend, codec);
    }
    return *d;
  }

  void decodeLoop() {
    std::unique_lock lock(jobMutex);
    while (true) {
      jobCv.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (stopping) return;
      DecodeJob job = std::move(jobs.front());
      jobs.pop_front();
      // Set before the lock is released: the queue may already be empty while this job still runs,
      // and drainDecoder must not take that for idle.
      busy = true;
      lock.unlock();
      if (job.kind == DecodeJob::Kind::ClearAll) {
        decoders.clear();
      } else if (job.kind == DecodeJob::Kind::Clear) {
        decoders.erase(job.sender);
      } else {
        try {
          auto picture = decoderFor(job.sender, job.frame.header.codec).decode(job.frame.data);
          if (picture) {
            ReceivedPicture r{std::move(*picture), job.frame.header.frameNumber,
                              job.frame.header.timestamp, job.frame.header.keyframe};
            bool replaced = false;
            {
              std::lock_guard pl(picMutex);
              // An untaken picture is overwritten, so a slow reader gets the newest one and the
              // loss is counted as picturesReplaced.
              auto [it, inserted] = newest.insert_or_assign(job.sender, std::move(r));
              replaced = !inserted;
            }
            count([&](MediaStats& s) {
              ++s.picturesDecoded;
              if (replaced) ++s.picturesReplaced;
            });
          }
        } catch (const CodingError&) {
          // The next frame gets a new decoder; this also removes the empty entry left when
          // creating one threw.
          decoders.erase(job.sender);
          count([](MediaStats& s) { ++s.decodeErrors; });
          decodeFailed(job.sender);
        }
      }
      lock.lock();
      busy = false;
      if (jobs.empty()) idleCv.notify_all();
    }
  }

  // Returns true only when all fragments of the frame were handed to the link. sendMutex is held
  // throughout, so calls from several threads are sent one after another.
  bool sendPicture(const Picture& picture, std::uint64_t captureMicros) {
    std::lock_guard lock(sendMutex);
    count([](MediaStats& s) { ++s.picturesOffered; });
    auto [l, p] = current();
    if (!l || !p) return false;
    control.setNetworkWindow(l->window());
    const Negotiated n = control.negotiated();
    const std::uint64_t interval = 1'000'000 / static_cast<std::uint64_t>(n.fps);
    // A picture is skipped when it comes sooner than three quarters of the frame interval, which
    // leaves room for jitter. At 60 frames the interval is 16,666 and the limit 12,499
    // microseconds. The first comparison keeps an earlier capture time from underflowing.
    if (lastSentMicros && captureMicros >= *lastSentMicros &&
        captureMicros - *lastSentMicros < interval * 3 / 4) {
      count([](MediaStats& s) { ++s.picturesSkipped; });
      return false;
    }
    // Receivers will miss this frame, so the next one has to be a keyframe. An empty reason leaves
    // lastError as it was.
    auto drop = [&](const std::string& why) {
      forceKeyframe = true;
      count([](MediaStats& s) { ++s.framesDroppedSending; });
      if (!why.empty()) {
        std::lock_guard ll(linkMutex);
        lastError = why;
      }
      return false;
    };
    try {
      const Codec wanted = control.codec();
      std::optional<std::pair<int, int>> size;
      if (keepPictureSize) size = fitPicture(picture.width, picture.height, n);
      const bool sizeChanged =
          encoder && size &&
          (size->first != encoder->settings().width || size->second != encoder->settings().height);
      // A new codec or size needs a new encoder, and with it a keyframe; a change of bitrate or
      // frame rate alone is applied to the running one.
      if (!encoder || wanted != encoderCodec || n.width != encoderValues.width ||
          n.height != encoderValues.height || sizeChanged) {
        encoder.reset();
        encoder = size ? control.makeEncoder(size->first, size->second) : control.makeEncoder();
        // Stores the wanted codec, not the encoder's own. After a fallback to H.264 the two
        // differ, and comparing with the real one would rebuild the encoder for each picture.
        encoderCodec = wanted;
        encoderValues = n;
        forceKeyframe = true;
      } else if (n.bitrate != encoderValues.bitrate || n.fps != encoderValues.fps) {
        encoder->setRate(n.bitrate, n.fps);
        encoderValues = n;
      }
      // Read and cleared in one step before encoding, so a request that arrives during the encode
      // stays set for the next picture.
      const bool key = forceKeyframe.exchange(false);
      EncodedFrame f = encoder->encode(picture, key);
      if (f.data.empty()) {
        if (key) forceKeyframe = true;  // held back; a wanted keyframe stays wanted
        return false;
      }
      lastSentMicros = captureMicros;
      const std::size_t room = l->maxDatagramPayload();
      // Microseconds to a 90 kHz clock: 1,000,000 becomes 90,000. The cast lets the value wrap at
      // 32 bits.
      const std::uint32_t timestamp = static_cast<std::uint32_t>(captureMicros * 9 / 100);
      // Uses the encoder's real codec, which the receiver needs to pick its decoder. The frame
      // number is used up even if the frame is then dropped, so receivers notice the gap.
      // Protection overhead is taken off the room first, or sealed fragments would exceed the
      // datagram.
      const auto fragments =
          wire::fragmentFrame(f.data, f.keyframe, encoder->codec(), nextFrame++, timestamp,
                              room > transport::FrameProtector::overhead()
                                  ? room - transport::FrameProtector::overhead()
                                  : 0);
      if (fragments.empty()) return drop("frame does not fit the link");
      std::vector<std::uint8_t> sealed;
      for (const auto& fragment : fragments) {
        // Stopping halfway leaves earlier fragments already sent; they are not added to
        // datagramsSent, which grows only with complete frames.
        if (!p->seal(fragment, transport::kLevelSilence, false, sealed)) return drop({});
        if (!l->sendDatagram(sealed)) return drop({});
      }
      count([&](MediaStats& s) {
        ++s.framesSent;
        if (f.keyframe) ++s.keyframesSent;
        s.datagramsSent += fragments.size();
      });
      return true;
    } catch (const CodingError& e) {
      encoder.reset();
      return drop(e.what());
    }
  }
};

VideoMediaPath::VideoMediaPath(CodingControl& control) : impl_(std::make_unique<Impl>(control)) {}
VideoMediaPath::~VideoMediaPath() = default;

// The protector and conn are in place before connecting, so datagrams delivered during the join
// can be opened. The link follows only on success, so sendPicture returns false until then. A
// failed connection stays in conn until the next disconnect.
bool VideoMediaPath::connect(const transport::JoinRequest& request,
                             transport::ConnectionOptions options) {
  impl_->disconnect();
  transport::JoinRequest join = request;
  join.kind = transport::MediaKind::Video;
  Impl* impl = impl_.get();
  // The caller's own handlers hear each datagram and message after the path
  // has taken it (tests wait on them).
  options.handlers.onDatagram =
      [impl, also = std::move(options.handlers.onDatagram)](std::span<const std::uint8_t> d) {
        impl->onDatagram(d);
        if (also) also(d);
      };
  options.handlers.onControl =
      [impl, also = std::move(options.handlers.onControl)](const ControlMessage& m) {
        impl->onControl(m);
        if (also) also(m);
      };
  // A caller's onLost handler is discarded; a loss is seen by asking isConnectionLost.
  options.handlers.onLost = nullptr;
  auto conn = std::make_shared<transport::Connection>(std::move(options));
  {
    std::lock_guard lock(impl->linkMutex);
    impl->installProtector(join.userId);
    impl->conn = conn;
    impl->lastError.clear();
  }
  const bool ok = conn->connect(join);
  std::lock_guard lock(impl->linkMutex);
  // linkMutex was free during the join, so disconnect or another connect may have replaced conn;
  // setting the link now would revive a connection already given up.
  if (impl->conn != conn) return false;  // disconnected meanwhile
  if (!ok) {
    impl->lastError = conn->lastError();
    return false;
  }
  impl->link = std::make_shared<ConnectionLink>(conn);
  return true;
}

// Works without a Connection, so isConnected, rebind and setSubscriptions return false for an
// attached link.
void VideoMediaPath::attach(std::shared_ptr<MediaLink> link, const std::string& localUserId) {
  impl_->disconnect();
  std::lock_guard lock(impl_->linkMutex);
  impl_->installProtector(localUserId);
  impl_->link = std::move(link);
  impl_->lastError.clear();
}

void VideoMediaPath::disconnect() {
  impl_->disconnect();
}

// The path's own error goes before the connection's, which is asked only when the path has none.
std::string VideoMediaPath::lastError() const {
  std::lock_guard lock(impl_->linkMutex);
  if (!impl_->lastError.empty() || !impl_->conn) return impl_->lastError;
  return impl_->conn->lastError();
}

bool VideoMediaPath::isConnected() const {
  std::lock_guard lock(impl_->linkMutex);
  return impl_->conn && impl_->conn->isConnected();
}

bool VideoMediaPath::isConnectionLost() const {
  std::lock_guard lock(impl_->linkMutex);
  return impl_->conn && impl_->conn->isConnectionLost();
}

// The call is made on a copy outside linkMutex, because the connection's thread needs that mutex
// to deliver datagrams. setSubscriptions does the same.
bool VideoMediaPath::rebind() {
  std::shared_ptr<transport::Connection> conn;
  {
    std::lock_guard lock(impl_->linkMutex);
    conn = impl_->conn;
  }
  return conn && conn->rebind();
}

bool VideoMediaPath::setSubscriptions(const std::vector<std::string>& senderUserIds) {
  std::shared_ptr<transport::Connection> conn;
  {
    std::lock_guard lock(impl_->linkMutex);
    conn = impl_->conn;
  }
  return conn && conn->setSubscriptions(senderUserIds);
}

// A key of the wrong length is refused and the current one stays. nullopt removes the key. The old
// bytes are wiped before clear, which would only reset the size and leave them in memory.
bool VideoMediaPath::setChannelKey(std::optional<std::span<const std::uint8_t>> key) {
  if (key && key->size() != transport::kEpochKeyBytes) return false;
  std::lock_guard lock(impl_->linkMutex);
  sodium_memzero(impl_->key.data(), impl_->key.size());
  impl_->key.clear();
  if (key) impl_->key.assign(key->begin(), key->end());
  if (impl_->protector) {
    impl_->protector->setKey(key);
  }
  return true;
}

void VideoMediaPath::setStageMode(bool on) {
  std::lock_guard lock(impl_->linkMutex);
  impl_->stage = on;
  if (impl_->protector) impl_->protector->setStageMode(on);
}

bool VideoMediaPath::sendPicture(const Picture& picture, std::uint64_t captureMicros) {
  return impl_->sendPicture(picture, captureMicros);
}

void VideoMediaPath::requestKeyframe() {
  impl_->forceKeyframe = true;
}

void VideoMediaPath::setKeepPictureSize(bool on) {
  impl_->keepPictureSize = on;
}

void VideoMediaPath::onDatagram(std::span<const std::uint8_t> datagram) {
  impl_->onDatagram(datagram);
}

void VideoMediaPath::onControl(const transport::ControlMessage& message) {
  impl_->onControl(message);
}

// Each picture is handed out once; nullopt means nothing new. The call also records the user id
// behind the SenderId, so a keyframe request held back for want of that name goes out here, which
// makes polling for a sender necessary even before its first picture.
std::optional<ReceivedPicture> VideoMediaPath::takePicture(const std::string& userId) {
  const SenderId sender = transport::senderIdForUser(userId);
  std::vector<Impl::Request> requests;
  {
    std::lock_guard lock(impl_->recvMutex);
    impl_->names.try_emplace(sender, userId);
    auto it = impl_->senders.find(sender);
    if (it != impl_->senders.end() && it->second.requestPending) {
      it->second.lastRequestFrame.reset();
      impl_->maybeRequest(it->second, sender, it->second.lastFrame, requests);
    }
  }
  impl_->send(requests);
  std::lock_guard lock(impl_->picMutex);
  auto it = impl_->newest.find(sender);
  if (it == impl_->newest.end()) return std::nullopt;
  ReceivedPicture out = std::move(it->second);
  impl_->newest.erase(it);
  return out;
}

// The sender is marked first, so frames arriving from then on are held until a keyframe. The
// decoder itself is removed later, when the worker reaches the queued Clear.
void VideoMediaPath::clearDecoder(const std::string& userId) {
  const SenderId sender = transport::senderIdForUser(userId);
  {
    std::lock_guard lock(impl_->recvMutex);
    auto it = impl_->senders.find(sender);
    if (it != impl_->senders.end()) it->second.needKeyframe = true;
  }
  {
    std::lock_guard lock(impl_->jobMutex);
    impl_->jobs.push_back(DecodeJob{DecodeJob::Kind::Clear, sender, {}});
  }
  impl_->jobCv.notify_all();
  std::lock_guard lock(impl_->picMutex);
  impl_->newest.erase(sender);
}

void VideoMediaPath::clearAllDecoders() {
  {
    std::lock_guard lock(impl_->recvMutex);
    for (auto& [id, st] : impl_->senders) st.needKeyframe = true;
  }
  {
    std::lock_guard lock(impl_->jobMutex);
    impl_->jobs.push_back(DecodeJob{DecodeJob::Kind::ClearAll, {}, {}});
  }
  impl_->jobCv.notify_all();
  std::lock_guard lock(impl_->picMutex);
  impl_->newest.clear();
}

// Blocks until the queue is empty and the last job has finished, clear jobs included. While frames
// keep arriving, the wait goes on.
void VideoMediaPath::drainDecoder() {
  std::unique_lock lock(impl_->jobMutex);
  impl_->idleCv.wait(lock, [&] { return impl_->jobs.empty() && !impl_->busy; });
}

// The two groups are read under separate locks, so they are not one exact moment. Protector counts
// are the sum of replaced protectors and the current one.
MediaStats VideoMediaPath::stats() const {
  MediaStats s;
  {
    std::lock_guard lock(impl_->statsMutex);
    s = impl_->counts;
  }
  std::lock_guard lock(impl_->linkMutex);
  const MediaStats& base = impl_->protectorBase;
  s.droppedNoKey += base.droppedNoKey;
  s.droppedClear += base.droppedClear;
  s.decryptFailures += base.decryptFailures;
  s.droppedProtectionMalformed += base.droppedProtectionMalformed;
  if (impl_->protector) addProtectorStats(s, impl_->protector->stats());
  return s;
}

}  // namespace marlune::video
