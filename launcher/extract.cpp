/*
 * Unpacks a zip archive into a directory. The central directory at the end of the file is parsed
 * into entries first. For each entry the local header then gives the data position, the name
 * becomes a path below the destination, and a decoder chosen by method pulls compressed bytes from
 * a Source and pushes plain bytes into a Sink. The Sink's byte count and CRC are compared with the
 * central directory once the decoder is done. Helpers report failure as a non-empty reason string,
 * and extract_zip wraps most of these with the archive, entry or path concerned. An error ends the
 * run and leaves the files already written in place.
 */
#include "extract.h"

#include <archive.h>
#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "inflate64.h"

namespace marlune::launcher {
namespace {

// Size of the decoders' input and output buffers, except zstd's output buffer, whose size the
// library gives.
constexpr std::size_t CHUNK = 65536;
// The most memory an LZMA entry may make the decoder take.
constexpr std::uint64_t kMaxLzmaMemory = std::uint64_t(1) << 30;

// The values are the method numbers stored in zip headers. They are compared with file data, and
// PPMD is also written into a header, so they can't be renumbered.
enum Method : std::uint16_t {
  STORED = 0,
  DEFLATE = 8,
  DEFLATE64 = 9,
  BZIP2 = 12,
  LZMA = 14,
  ZSTD = 93,
  PPMD = 98,
};

// One central directory record. Sizes and offset are 64 bits wide so that zip64 values can replace
// the 32-bit ones. The sizes and CRC come from here and not from the local header, where a
// streaming zip writer may leave them zero.
struct Entry {
  std::string name;  // raw bytes
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  std::uint64_t local_offset = 0;
};

// Assembled byte by byte, so neither alignment nor host byte order matters. The caller must have
// checked that the bytes exist. With le32, the bytes 50 4B 03 04 read as 0x04034b50.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
// Counterparts of the readers above: they append the low byte first, and the wider ones append the
// low half first.
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// Sole owner of a descriptor, closed on destruction. Copying is disabled because two owners would
// close the same number twice. A negative value means nothing is owned, so the result of a failed
// open can be stored directly.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Gives up ownership, so the caller can close the descriptor itself and see the result.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Reads exactly `len` bytes or returns false; reaching the end of the file early counts as
// failure. pread leaves the descriptor's own position alone, so header reads and Sources can share
// one descriptor. errno may be stale after false, which is why callers use a fixed text.
bool pread_all(int fd, void* buf, std::size_t len, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (len > 0) {
    const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Reads the central directory; the error is the reason.
std::string read_central_directory(int fd, std::vector<Entry>& entries) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // 22 bytes is the end record without a comment, the smallest possible zip.
  if (size < 22) return "not a zip archive";
  // The end record may be followed by a comment of up to 65535 bytes, so it starts within the last
  // 65557 bytes. For a file of 100000 bytes the tail is read from offset 34443.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<std::uint8_t> tail(tail_len);
  if (!pread_all(fd, tail.data(), tail.size(), size - tail_len)) return "read error";
  std::int64_t eocd = -1;
  // Searches backwards, so the signature nearest the end wins. Starting 22 bytes before the end
  // keeps every fixed field of the record inside `tail`. The index is signed because the loop ends
  // by going below zero.
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; --i) {
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return "could not find central directory end";
  const std::uint8_t* e = &tail[eocd];
  std::uint64_t disk = le16(e + 4), cd_disk = le16(e + 6), count = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12), cd_offset = le32(e + 16);
  const std::uint64_t eocd_pos = size - tail_len + static_cast<std::uint64_t>(eocd);
  // A zip64 locator, if present, takes the 20 bytes directly before the end record. Without its
  // signature the 16- and 32-bit values read above stay in force.
  if (eocd_pos >= 20) {
    std::uint8_t loc[20];
    if (pread_all(fd, loc, 20, eocd_pos - 20) && le32(loc) == 0x07064b50) {
      // This field is the total number of disks, so 1 is a normal archive.
      if (le32(loc + 16) > 1) return "multi-disk archives are not supported";
      std::uint8_t z[56];
      const std::uint64_t z_off = le64(loc + 8);
      if (!pread_all(fd, z, 56, z_off) || le32(z) != 0x06064b50) return "invalid zip64 end record";
      disk = le32(z + 16);
      cd_disk = le32(z + 20);
      count = le64(z + 32);
      cd_size = le64(z + 40);
      cd_offset = le64(z + 48);
    }
  }
  if (disk != 0 || cd_disk != 0) return "multi-disk archives are not supported";
  // Comparing with `size - cd_offset` avoids the overflow that adding two 64-bit values from the
  // file could cause. It also bounds the allocation below by the size of the file.
  if (cd_offset > size || cd_size > size - cd_offset) return "central directory out of range";
  std::vector<std::uint8_t> cd(cd_size);
  if (!pread_all(fd, cd.data(), cd.size(), cd_offset)) return "read error";
  std::size_t p = 0;
  entries.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    // `count` comes from the file, so each round checks that a whole fixed header is left. A count
    // that is too large ends in this error and not in a read past the buffer.
    if (p + 46 > cd.size() || le32(&cd[p]) != 0x02014b50) return "invalid central directory entry";
    const std::uint8_t* h = &cd[p];
    Entry en;
    en.flags = le16(h + 8);
    en.method = le16(h + 10);
    en.crc = le32(h + 16);
    en.csize = le32(h + 20);
    en.usize = le32(h + 24);
    const std::size_t nlen = le16(h + 28), xlen = le16(h + 30), clen = le16(h + 32);
    en.local_offset = le32(h + 42);
    // The three lengths are 16-bit values, so the sum can't overflow. This check must come before
    // the name and the extra field are touched.
    if (p + 46 + nlen + xlen + clen > cd.size()) return "invalid central directory entry";
    en.name.assign(reinterpret_cast<const char*>(h + 46), nlen);
    // Zip64 extended information: only the fields whose 32-bit value is saturated.
    const std::uint8_t* x = h + 46 + nlen;
    for (std::size_t q = 0; q + 4 <= xlen;) {
      const std::uint16_t id = le16(x + q), len = le16(x + q + 2);
      // A record that claims more than the rest of the extra field ends the scan, and the fields
      // keep the values they have.
      if (q + 4 + len > xlen) break;
      if (id == 0x0001) {
        const std::uint8_t* f = x + q + 4;
        std::size_t left = len;
        // Replaces a saturated field with the next 8 bytes and leaves other fields alone without
        // advancing. If only usize is 0xFFFFFFFF, the record needs just 8 bytes: usize takes them,
        // and csize and local_offset keep their 32-bit values.
        auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFFu) return true;
          if (left < 8) return false;
          field = le64(f);
          f += 8;
          left -= 8;
          return true;
        };
        // The call order is the order in which zip64 stores the values. Swapping two calls would
        // assign them to the wrong fields.
        if (!take(en.usize) || !take(en.csize) || !take(en.local_offset))
          return "invalid zip64 extra field";
      }
      q += 4 + len;
    }
    entries.push_back(std::move(en));
    p += 46 + nlen + xlen + clen;
  }
  return {};
}

// Compressed bytes of one entry, read in chunks.
class Source {
 public:
  // The descriptor is borrowed and must stay open while the Source is used.
  Source(int fd, std::uint64_t offset, std::uint64_t len) : fd_(fd), offset_(offset), left_(len) {}

  // Returns the number of bytes read, 0 at the end of the entry, or -1 on failure. A count below
  // `cap` means the entry ends there, which the LZMA header checks rely on. An entry of 70000
  // bytes gives 65536, then 4464, then 0. Stopping at the entry's length keeps decoders out of the
  // next entry.
  long read(std::uint8_t* buf, std::size_t cap) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, left_));
    if (n == 0) return 0;
    if (!pread_all(fd_, buf, n, offset_)) return -1;
    offset_ += n;
    left_ -= n;
    return static_cast<long>(n);
  }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

// Decompressed bytes: written to the file, counted and checksummed.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) {}

  // Sums and counts the whole block before writing it, so total() and crc() describe the file only
  // while every write succeeds. ::write may accept part of the data, hence the loop.
  bool write(const std::uint8_t* data, std::size_t len) {
    crc_ = crc32_z(crc_, data, len);
    total_ += len;
    while (len > 0) {
      const ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed_ = true;
        return false;
      }
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::uint64_t total() const { return total_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  bool write_failed() const { return write_failed_; }

 private:
  int fd_;
  // With a null buffer zlib returns the starting value of the checksum.
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t total_ = 0;
  bool write_failed_ = false;
};

using Decoder = std::string (*)(Source&, Sink&, const Entry&);

// Like the other decoders, returns an empty string on success and a reason otherwise. Success
// means the stream ended properly; extract_zip still compares size and CRC.
std::string decode_stored(Source& in, Sink& out, const Entry&) {
  std::vector<std::uint8_t> buf(CHUNK);
  while (true) {
    const long n = in.read(buf.data(), buf.size());
    if (n < 0) return "read error";
    if (n == 0) return {};
    if (!out.write(buf.data(), static_cast<std::size_t>(n))) return "write error";
  }
}

std::string decode_deflate(Source& in, Sink& out, const Entry&) {
  z_stream z{};
  // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "inflate init failed";
  // Set up only after a successful init, so that each later return releases zlib's state exactly
  // once.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<std::uint8_t> ibuf(CHUNK), obuf(CHUNK);
  while (true) {
    // Refilled only once used up. When the output buffer filled first, unread input is still
    // waiting in `ibuf` and must not be overwritten.
    if (z.avail_in == 0) {
      const long n = in.read(ibuf.data(), ibuf.size());
      if (n < 0) return "read error";
      if (n == 0) return "unexpected end of compressed data";
      z.next_in = ibuf.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = obuf.data();
    z.avail_out = static_cast<uInt>(obuf.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible; the next round offers an empty output
    // buffer and, if needed, more input. The message is copied into the returned string before the
    // guard frees the stream.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return z.msg ? z.msg : "invalid deflate data";
    const std::size_t produced = obuf.size() - z.avail_out;
    if (produced > 0 && !out.write(obuf.data(), produced)) return "write error";
    // Checked after the write, because the last call can both produce bytes and end the stream.
    if (rc == Z_STREAM_END) return {};
  }
}

// Adapts Source and Sink to the callbacks of inflate64, which keep the same conventions: 0 for the
// end of input, negative for a read error, false for a failed write.
std::string decode_deflate64(Source& in, Sink& out, const Entry&) {
  return inflate64([&](std::uint8_t* buf, std::size_t cap) { return in.read(buf, cap); },
                   [&](const std::uint8_t* data, std::size_t len) { return out.write(data, len); });
}

// Same loop as decode_deflate, with the bzip2 calls and its char buffers.
std::string decode_bzip2(Source& in, Sink& out, const Entry&) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return "bzip2 init failed";
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bz, BZ2_bzDecompressEnd);
  std::vector<char> ibuf(CHUNK), obuf(CHUNK);
  while (true) {
    if (bz.avail_in == 0) {
      const long n = in.read(reinterpret_cast<std::uint8_t*>(ibuf.data()), ibuf.size());
      if (n < 0) return "read error";
      if (n == 0) return "unexpected end of compressed data";
      bz.next_in = ibuf.data();
      bz.avail_in = static_cast<unsigned>(n);
    }
    bz.next_out = obuf.data();
    bz.avail_out = static_cast<unsigned>(obuf.size());
    const int rc = BZ2_bzDecompress(&bz);
    if (rc != BZ_OK && rc != BZ_STREAM_END) return "invalid bzip2 data";
    const std::size_t produced = obuf.size() - bz.avail_out;
    if (produced > 0 && !out.write(reinterpret_cast<std::uint8_t*>(obuf.data()), produced))
      return "write error";
    if (rc == BZ_STREAM_END) return {};
  }
}

// Zip's LZMA: a 2-byte version, a 2-byte properties size, the LZMA properties,
// then raw LZMA1 data, ended by an end marker or by the known size.
std::string decode_lzma(Source& in, Sink& out, const Entry& entry) {
  std::uint8_t head[4];
  if (in.read(head, 4) != 4) return "truncated LZMA header";
  const std::uint16_t props_size = le16(head + 2);
  // LZMA1 properties are 5 bytes: one packed parameter byte and a 32-bit dictionary size.
  if (props_size != 5) return "unsupported LZMA properties";
  std::uint8_t props[5];
  if (in.read(props, 5) != 5) return "truncated LZMA header";
  // The second element ends the list; liblzma finds the length of a filter chain by this
  // terminator.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
    return "invalid LZMA properties";
  // With a null allocator liblzma takes the options from malloc, so they are released with free.
  std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
  // The decoder never looks back further than the entry's own output, so a
  // dictionary beyond the entry's size is only memory the header asks for.
  auto* lzma_options = static_cast<lzma_options_lzma*>(filters[0].options);
  // An entry of 1000 bytes that asks for a 1 GiB dictionary gets LZMA_DICT_SIZE_MIN. The narrowing
  // cast loses nothing, because `enough` is below a 32-bit value there.
  const std::uint64_t enough = std::max<std::uint64_t>(entry.usize, LZMA_DICT_SIZE_MIN);
  if (lzma_options->dict_size > enough)
    lzma_options->dict_size = static_cast<std::uint32_t>(enough);
  // Still needed after the reduction above, since usize is also read from the archive and can be
  // huge. It runs before the decoder allocates its dictionary.
  if (lzma_raw_decoder_memusage(filters) > kMaxLzmaMemory) return "LZMA dictionary too large";
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) return "LZMA init failed";
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  std::vector<std::uint8_t> ibuf(CHUNK), obuf(CHUNK);
  bool input_done = false;
  // Stops at the known size because the end marker is optional. An entry of size 0 returns without
  // decoding anything.
  while (out.total() < entry.usize) {
    if (z.avail_in == 0 && !input_done) {
      const long n = in.read(ibuf.data(), ibuf.size());
      if (n < 0) return "read error";
      if (n == 0) input_done = true;
      z.next_in = ibuf.data();
      z.avail_in = static_cast<std::size_t>(std::max(0L, n));
    }
    // Never offers more room than the entry has left, so output can't exceed usize. For 100000
    // bytes the offers are at most 65536 and then, if that was filled, 34464.
    const std::uint64_t want = entry.usize - out.total();
    z.next_out = obuf.data();
    z.avail_out = static_cast<std::size_t>(std::min<std::uint64_t>(obuf.size(), want));
    const std::size_t offered = z.avail_out;
    const lzma_ret rc = lzma_code(&z, input_done ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = offered - z.avail_out;
    if (produced > 0 && !out.write(obuf.data(), produced)) return "write error";
    // An end marker may come before usize is reached; the size comparison in extract_zip then
    // reports it.
    if (rc == LZMA_STREAM_END) return {};
    if (rc != LZMA_OK)
      return rc == LZMA_BUF_ERROR ? "unexpected end of compressed data" : "invalid LZMA data";
    // liblzma can return LZMA_OK once without progress. With no input left, another round could
    // add nothing.
    if (input_done && produced == 0 && z.avail_in == 0) return "unexpected end of compressed data";
  }
  return {};
}

std::string decode_zstd(Source& in, Sink& out, const Entry&) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return "zstd init failed";
  std::vector<std::uint8_t> ibuf(CHUNK), obuf(ZSTD_DStreamOutSize());
  // Holds the last result of ZSTD_decompressStream, which is 0 once a frame is complete and
  // flushed. It starts at 1 so that an entry without any data counts as truncated.
  std::size_t last = 1;
  while (true) {
    const long n = in.read(ibuf.data(), ibuf.size());
    if (n < 0) return "read error";
    if (n == 0) return last == 0 ? std::string() : std::string("unexpected end of compressed data");
    ZSTD_inBuffer input{ibuf.data(), static_cast<std::size_t>(n), 0};
    // One input chunk can expand to many output buffers, so it is drained before the next read.
    // Frames that follow one another are decoded in turn.
    while (input.pos < input.size) {
      ZSTD_outBuffer output{obuf.data(), obuf.size(), 0};
      last = ZSTD_decompressStream(ctx.get(), &output, &input);
      if (ZSTD_isError(last)) return ZSTD_getErrorName(last);
      if (output.pos > 0 && !out.write(obuf.data(), output.pos)) return "write error";
    }
  }
}

// PPMd (variant I, revision 1) is decoded by libarchive: the entry's bytes are
// handed to its zip reader behind a minimal local header of their own.
struct PpmdFeed {
  // Borrowed, as the feed only lives for one decode_ppmd call.
  Source* in;
  std::string header;
  bool header_sent = false;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(CHUNK);
};

// Read callback for libarchive: the header on the first call, then the entry's bytes until 0
// signals the end. libarchive uses the returned pointer after the call, so the data lies in the
// feed and not in a local buffer. A failed read passes on -1 without setting an error text, hence
// the fallback messages in decode_ppmd.
la_ssize_t ppmd_read(struct archive*, void* user, const void** out) {
  auto* feed = static_cast<PpmdFeed*>(user);
  if (!feed->header_sent) {
    feed->header_sent = true;
    *out = feed->header.data();
    return static_cast<la_ssize_t>(feed->header.size());
  }
  const long n = feed->in->read(feed->buf.data(), feed->buf.size());
  *out = feed->buf.data();
  return n;
}

std::string decode_ppmd(Source& in, Sink& out, const Entry& entry) {
  // Declared before the archive handle, so it is destroyed after it and the callback's pointer
  // stays valid.
  PpmdFeed feed{&in, {}};
  std::string& h = feed.header;
  // Local header fields in file order, 30 bytes before the name. The flags are 0, so the reader
  // takes CRC and sizes from here and expects no data descriptor.
  put32(h, 0x04034b50);
  put16(h, 63);
  put16(h, 0);
  put16(h, PPMD);
  put16(h, 0);
  put16(h, 0x21);
  put32(h, entry.crc);
  // Both 32-bit sizes are saturated, which sends the reader to the zip64 field below. One layout
  // thus serves entries of any size.
  put32(h, 0xFFFFFFFFu);
  put32(h, 0xFFFFFFFFu);
  put16(h, 1);
  // Length of the extra field: 4 bytes of id and length plus two 8-byte sizes. With the one-letter
  // name the header comes to 51 bytes.
  put16(h, 20);
  h += 'f';
  put16(h, 0x0001);
  put16(h, 16);
  // zip64 stores the uncompressed size first.
  put64(h, entry.usize);
  put64(h, entry.csize);

  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(),
                                                              archive_read_free);
  if (!a) return "PPMd init failed";
  // The streamable reader works from local headers alone; the feed has no central directory and
  // can't seek.
  archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, ppmd_read, nullptr) != ARCHIVE_OK) {
    return archive_error_string(a.get()) ? archive_error_string(a.get()) : "PPMd open failed";
  }
  struct archive_entry* ae = nullptr;
  if (archive_read_next_header(a.get(), &ae) != ARCHIVE_OK) {
    return archive_error_string(a.get()) ? archive_error_string(a.get()) : "PPMd header failed";
  }
  std::vector<std::uint8_t> obuf(CHUNK);
  while (true) {
    const la_ssize_t n = archive_read_data(a.get(), obuf.data(), obuf.size());
    if (n < 0)
      return archive_error_string(a.get()) ? archive_error_string(a.get()) : "invalid PPMd data";
    if (n == 0) return {};
    if (!out.write(obuf.data(), static_cast<std::size_t>(n))) return "write error";
  }
}

// Returns nullptr for an unknown method. open_entry rejects those, so extract_zip can call the
// result without a check of its own.
Decoder decoder_for(std::uint16_t method) {
  switch (method) {
    case STORED:
      return decode_stored;
    case DEFLATE:
      return decode_deflate;
    case DEFLATE64:
      return decode_deflate64;
    case BZIP2:
      return decode_bzip2;
    case LZMA:
      return decode_lzma;
    case ZSTD:
      return decode_zstd;
    case PPMD:
      return decode_ppmd;
    default:
      return nullptr;
  }
}

// Locates the entry's data behind its local header; the error is the reason.
std::string open_entry(int fd, const Entry& e, std::uint64_t& data_offset) {
  if (e.flags & 0x0001) return "encrypted entries are not supported";
  if (decoder_for(e.method) == nullptr)
    return "unsupported compression method " + std::to_string(e.method);
  std::uint8_t h[30];
  if (!pread_all(fd, h, 30, e.local_offset) || le32(h) != 0x04034b50)
    return "invalid local file header";
  // The name and extra lengths are read again from the local header, because its extra field may
  // differ from the central one. With offset 1000, a name of 8 and an extra field of 28 bytes, the
  // data starts at 1066. Data running past the end of the file shows up later as a read error.
  data_offset = e.local_offset + 30 + le16(h + 26) + le16(h + 28);
  return {};
}

// Both slashes separate, since some archives made on Windows use backslashes.
bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

// Needs the raw name: entry_path drops the trailing separator that marks a directory.
bool is_directory_name(std::string_view raw_name) {
  return !raw_name.empty() && is_separator(raw_name.back());
}

// Splits at separators and resolves the parts on a stack. "C:\a\..\b/c" drops the drive, pushes
// and pops "a", and gives "b/c". A leading slash only yields an empty part, so absolute names
// become relative. "a/../../b" finds the stack empty at the second ".." and is refused.
std::optional<std::filesystem::path> entry_path(std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  while (start <= raw_name.size()) {
    std::size_t end = start;
    while (end < raw_name.size() && !is_separator(raw_name[end])) ++end;
    const std::string_view part = raw_name.substr(start, end - start);
    // Only a first part that is exactly a letter and a colon is a drive; "x/C:" keeps its second
    // part.
    const bool drive = first && part.size() == 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    first = false;
    if (drive || part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
    if (end == raw_name.size()) break;
    start = end + 1;
  }
  // No part is empty or starts with a slash, so /= appends and never replaces what is there. The
  // result is empty for names such as "./".
  std::filesystem::path out;
  for (const auto& part : parts) out /= std::string(part);
  return out;
}

Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  File zip(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (zip.fd() < 0)
    return Error(std::strerror(errno)).context("failed to open " + archive.string());
  std::vector<Entry> entries;
  if (auto why = read_central_directory(zip.fd(), entries); !why.empty()) {
    return Error(why).context("failed to read zip " + archive.string());
  }
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  if (ec) return Error(ec.message()).context("failed to create " + dest.string());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::uint64_t data_offset = 0;
    // Comes before the name is looked at, so an encrypted or unsupported entry fails the whole
    // extraction even if its name would be skipped.
    if (auto why = open_entry(zip.fd(), e, data_offset); !why.empty()) {
      return Error(why).context("failed to read zip entry " + std::to_string(i));
    }
    const auto rel = entry_path(e.name);
    if (!rel) continue;
    const auto path = dest / *rel;
    if (is_directory_name(e.name)) {
      std::filesystem::create_directories(path, ec);
      if (ec) return Error(ec.message()).context("failed to create dir " + path.string());
      continue;
    }
    if (rel->empty()) continue;  // a file name that reduces to the destination itself
    // An archive need not list its directories, so parents are created for each file.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message());
    // Duplicate names overwrite, so the last entry wins. O_NOFOLLOW makes the open fail if the
    // final component is a symbolic link. Mode 0666, less the umask, gives no execute permission;
    // the loop at the end adds it.
    File out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.fd() < 0)
      return Error(std::strerror(errno)).context("failed to create " + path.string());
    Source source(zip.fd(), data_offset, e.csize);
    Sink sink(out.fd());
    std::string why = decoder_for(e.method)(source, sink, e);
    // The checks run in order and the first reason is kept, so a decoder's own message isn't
    // hidden by the size mismatch it causes.
    if (why.empty() && sink.total() != e.usize) why = "size mismatch";
    if (why.empty() && sink.crc() != e.crc) why = "invalid checksum";
    // Closed by hand because some file systems report write errors only here. release() keeps the
    // destructor from closing the descriptor again; after an earlier failure the destructor does
    // the closing.
    if (why.empty() && ::close(out.release()) != 0) why = std::strerror(errno);
    if (!why.empty()) return Error(why).context("failed to extract " + path.string());
  }

  // Modes stored in the archive are not read, so the program gets its permissions here. Either
  // location may be absent.
  for (const char* rel : {"marlune_app", "app/marlune_app"}) {
    const auto exe = dest / rel;
    if (!std::filesystem::exists(exe, ec)) continue;
    std::filesystem::permissions(exe, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
    if (ec) return Error(ec.message());
  }
  return {};
}

}  // namespace marlune::launcher
