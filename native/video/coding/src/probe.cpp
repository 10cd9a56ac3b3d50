// The backend probe: a small test encode per encoder, each decoder opened (the
// H.264 one decodes the test encode), every failure kept under
// "<backend>_<codec key>".
#include "coders.h"
#include "marlune/video_synthetic.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace marlune::video {
namespace {

// Even and above 16, as the H.264 encoder demands. The decode test also compares its picture with
// this size.
constexpr int kProbeWidth = 256;
constexpr int kProbeHeight = 144;

// probe stores errors under this key and errorFor looks them up with it, so both must build it
// here.
std::string errorKey(std::string_view backend, Codec c) {
  return std::string(backend) + "_" + codecKey(c);
}

std::vector<std::string> renderNodes(const std::string& dir) {
  std::vector<std::string> nodes;
  std::error_code ec;
  // With the error_code, a directory that cannot be opened gives an empty list instead of an
  // exception; probe then reports that no render node was found.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes the probe try renderD128 before renderD129 on
  // each run.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// Codes two synthetic pictures; the frames when the first came out a keyframe.
std::vector<EncodedFrame> testEncode(Encoder& encoder) {
  SyntheticSource source(kProbeWidth, kProbeHeight);
  std::vector<EncodedFrame> frames;
  for (int i = 0; i < 2; ++i) {
    EncodedFrame f = encoder.encode(source.next(), i == 0);
    // An encoder may return no data for a picture, so one frame out of two is enough to pass.
    if (!f.data.empty()) frames.push_back(std::move(f));
  }
  if (frames.empty()) throw CodingError("test encode gave no frame");
  if (!frames.front().keyframe) throw CodingError("test encode gave no keyframe first");
  return frames;
}

EncoderSettings probeSettings() {
  EncoderSettings s;
  s.width = kProbeWidth;
  s.height = kProbeHeight;
  s.fps = 30;
  s.bitrate = 500000;
  return s;
}

// ordered_json keeps insertion order, so the codec keys come in probing order with "errors" last.
// Starting from object() makes an empty error list print as {} and not null.
nlohmann::ordered_json sectionJson(const ProbeSection& section) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, names] : section.backends) out[key] = names;
  nlohmann::ordered_json errors = nlohmann::ordered_json::object();
  for (const auto& [key, text] : section.errors) errors[key] = text;
  out["errors"] = std::move(errors);
  return out;
}

}  // namespace

// Returns a pointer into this section, valid until backends changes. Null means the codec has no
// entry; an empty list means it was probed and nothing worked.
const std::vector<std::string>* ProbeSection::backendsFor(Codec c) const {
  for (const auto& [key, names] : backends) {
    if (key == codecKey(c)) return &names;
  }
  return nullptr;
}

std::optional<std::string> ProbeSection::errorFor(std::string_view backend, Codec c) const {
  const std::string key = errorKey(backend, c);
  for (const auto& [k, text] : errors) {
    if (k == key) return text;
  }
  return std::nullopt;
}

// Sets a codec's bit when at least one backend works for it.
std::uint32_t ProbeSection::mask() const {
  std::uint32_t mask = 0;
  for (Codec c : kAllCodecs) {
    const auto* names = backendsFor(c);
    if (names && !names->empty()) mask |= codecBit(c);
  }
  return mask;
}

// The front entry is the first working backend in the order encodeBackendsFor gave, so that order
// decides the preference.
std::optional<std::string> ProbeResult::preferredEncoder(Codec c) const {
  const auto* names = encode.backendsFor(c);
  if (!names || names->empty()) return std::nullopt;
  return names->front();
}

std::string ProbeResult::encoderText() const {
  nlohmann::ordered_json j;
  j["encode"] = sectionJson(encode);
  return j.dump();
}

std::string ProbeResult::decoderText() const {
  nlohmann::ordered_json j;
  j["decode"] = sectionJson(decode);
  return j.dump();
}

// Tries each backend for each codec and records it as working or with its error text; one failure
// does not stop the others. Encoders go first because the H.264 decoders are tested on a frame
// sample made there.
ProbeResult probe(const ProbeOptions& options) {
  ProbeResult result;
  const std::vector<std::string> nodes = renderNodes(options.driDirectory);
  std::vector<EncodedFrame> h264Sample;

  for (Codec c : kAllCodecs) {
    std::vector<std::string> working;
    for (std::string_view backend : encodeBackendsFor(c)) {
      try {
        if (backend == kBackendVaapi) {
          const char* name = vaapiEncoderName(c);
          if (!avcodec_find_encoder_by_name(name)) {
            throw CodingError(std::string("libavcodec has no ") + name + " encoder");
          }
          if (nodes.empty()) {
            throw CodingError("no VA-API render node in " + options.driDirectory);
          }
          std::string failures;
          bool ok = false;
          // Nodes are tried until one encodes. If none does, their messages are joined with "; "
          // and thrown, so the outer catch files them as a single error for this backend.
          for (const std::string& node : nodes) {
            EncoderSettings s = probeSettings();
            s.renderNode = node;
            try {
              auto encoder = createEncoder(backend, c, s);
              testEncode(*encoder);
              // Only the first success sets this, so a later codec that works on another node
              // leaves it alone.
              if (result.renderNode.empty()) result.renderNode = node;
              ok = true;
              break;
            } catch (const std::exception& e) {
              failures += (failures.empty() ? "" : "; ") + std::string(e.what());
            }
          }
          if (!ok) throw CodingError(failures);
        } else {
          auto encoder = createEncoder(backend, c, probeSettings());
          auto frames = testEncode(*encoder);
          // The sample comes from the first encoder outside the VA-API branch that passes; frames
          // coded in that branch are discarded.
          if (c == Codec::H264 && h264Sample.empty()) h264Sample = std::move(frames);
        }
        // Reached only when nothing above threw, so a backend ends up either here or among the
        // errors.
        working.emplace_back(backend);
      } catch (const std::exception& e) {
        result.encode.errors.emplace_back(errorKey(backend, c), e.what());
      }
    }
    // Added even when working is empty, which lets backendsFor tell a probed codec from an unknown
    // one.
    result.encode.backends.emplace_back(codecKey(c), std::move(working));
  }

  for (Codec c : kAllCodecs) {
    std::vector<std::string> working;
    for (std::string_view backend : decodeBackendsFor(c)) {
      try {
        auto decoder = createDecoder(backend, c);
        // Other codecs, and H.264 without a sample, count as working once the decoder opens.
        if (c == Codec::H264 && !h264Sample.empty()) {
          std::optional<Picture> last;
          // Each call overwrites last, so it is the final frame that must give a picture; an
          // earlier nullopt is accepted.
          for (const auto& f : h264Sample) last = decoder->decode(f.data);
          if (!last || last->width != kProbeWidth || last->height != kProbeHeight) {
            throw CodingError("test decode gave no picture of the coded size");
          }
        }
        working.emplace_back(backend);
      } catch (const std::exception& e) {
        result.decode.errors.emplace_back(errorKey(backend, c), e.what());
      }
    }
    result.decode.backends.emplace_back(codecKey(c), std::move(working));
  }
  return result;
}

}  // namespace marlune::video
