/*
 * Decodes a raw Deflate64 stream from a read callback to a write callback. BitReader turns input
 * chunks into bits, Huffman turns bits into symbols, and Inflater runs the blocks and keeps the
 * last 64 KiB of output as the window for back references. Output leaves through that same window
 * whenever it fills and once more at the end. Errors inside travel as DecodeError, which inflate64
 * turns into its returned reason; an empty string means success.
 */
#include "inflate64.h"

#include <array>
#include <vector>

namespace marlune::launcher {
namespace {

// The longest Huffman code, and so the index width of the decoding table.
constexpr int MAX_BITS = 15;
// Must stay a power of two, because positions are reduced with `WINDOW - 1` as a mask. It is also
// the largest distance the tables below can give.
constexpr std::size_t WINDOW = 65536;

// Thrown with string literals only, so the pointer stays valid while the stack unwinds.
struct DecodeError {
  const char* what;
};

class BitReader {
 public:
  // Keeps a reference, so the callback must outlive the reader.
  explicit BitReader(const ByteReader& read) : read_(read), buf_(65536) {}

  // The next `n` (<= 24) bits, LSB first, without consuming them; missing
  // input reads as zero bits until consumed.
  std::uint32_t peek(int n) {
    while (count_ < n) {
      if (pos_ == len_ && !refill()) {
        // A Huffman lookup peeks 15 bits even if the final code is shorter, so running out of
        // input isn't an error yet. The made-up bits are counted, and consume decides.
        padding_ += 8;
        count_ += 8;  // zero bits past the end
        continue;
      }
      // New bytes go above the bits still waiting, so the oldest bit stays lowest.
      bits_ |= static_cast<std::uint64_t>(buf_[pos_++]) << count_;
      count_ += 8;
    }
    return static_cast<std::uint32_t>(bits_ & ((1ull << n) - 1));
  }

  void consume(int n) {
    bits_ >>= n;
    count_ -= n;
    // Padding is always the topmost part of the buffer, so fewer bits left than padding means
    // made-up bits were used. With 7 real bits and 8 of padding, consuming 7 passes, while
    // consuming 8 leaves 7 and throws.
    if (count_ < padding_) throw DecodeError{"unexpected end of compressed data"};
  }

  std::uint32_t bits(int n) {
    if (n == 0) return 0;
    const std::uint32_t v = peek(n);
    consume(n);
    return v;
  }

  // Bytes are loaded whole, so the remainder modulo 8 is what is left of the current byte. Whole
  // bytes already loaded stay available.
  void align_to_byte() { consume(count_ % 8); }

 private:
  bool refill() {
    // Once the end has been seen, the callback isn't called again.
    if (eof_) return false;
    const long n = read_(buf_.data(), buf_.size());
    if (n < 0) throw DecodeError{"read error"};
    if (n == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  const ByteReader& read_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  int padding_ = 0;
  bool eof_ = false;
};

// Canonical Huffman code decoded through one table indexed by the next 15 bits.
class Huffman {
 public:
  // Builds from code lengths; returns false when the code is over-subscribed
  // or (with more than one symbol) incomplete.
  bool build(const std::uint8_t* lengths, int n) {
    std::array<int, MAX_BITS + 1> count{};
    for (int i = 0; i < n; ++i) count[lengths[i]]++;
    // Symbols of length 0 are unused; counting them would shift the first code computed below.
    count[0] = 0;
    // `left` is the number of free codes at the current length: it doubles with each bit and loses
    // the codes assigned. Lengths 1, 2, 2 give 1, then 0, a complete code. Three codes of length 1
    // give -1.
    int left = 1;
    for (int len = 1; len <= MAX_BITS; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    std::array<int, MAX_BITS + 2> next{};
    int code = 0;
    for (int len = 1; len <= MAX_BITS; ++len) {
      // First code of each length, as canonical codes require. Lengths 1, 2, 2 give 0 for length 1
      // and 2 for length 2, so the codes are 0, 10 and 11.
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    // Length 0 marks slots that no code reaches; decode rejects them.
    table_.assign(1u << MAX_BITS, Entry{0, 0});
    int used = 0;
    for (int sym = 0; sym < n; ++sym) {
      const int len = lengths[sym];
      if (len == 0) continue;
      ++used;
      const int c = next[len]++;
      // Reverse the code: deflate sends Huffman codes MSB first.
      int rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((c >> b) & 1) << (len - 1 - b);
      // The code occupies the low bits of the index, and the bits above may be anything, so each
      // slot with these low bits is filled. Code 10 reverses to 01, which fills slots 1, 5, 9 and
      // so on.
      for (int fill = rev; fill < (1 << MAX_BITS); fill += 1 << len) {
        table_[fill] = Entry{static_cast<std::uint16_t>(sym), static_cast<std::uint8_t>(len)};
      }
    }
    // A code with one symbol or none is accepted though incomplete: a block may use a single
    // distance, or only literals.
    return left == 0 || used <= 1;
  }

  // Looks at 15 bits but consumes only the length of the code found. The table must have been
  // built first.
  int decode(BitReader& in) const {
    const Entry e = table_[in.peek(MAX_BITS)];
    if (e.len == 0) throw DecodeError{"invalid Huffman code"};
    in.consume(e.len);
    return e.sym;
  }

 private:
  struct Entry {
    std::uint16_t sym;
    std::uint8_t len;
  };
  std::vector<Entry> table_;
};

// Indexed by symbol minus 257. The last entry is where Deflate64 differs from deflate: base 3 with
// 16 extra bits, for lengths of 3 to 65538.
constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Deflate64 also uses distance symbols 30 and 31. The last one reaches 49153 + 16383 = 65536,
// exactly the window.
constexpr std::array<std::uint32_t, 32> DIST_BASE = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> DIST_EXTRA = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                     4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                     10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

class Inflater {
 public:
  Inflater(const ByteReader& read, const ByteWriter& write)
      : in_(read), write_(write), window_(WINDOW) {}

  // Each block starts with a last-block bit and a two-bit type. The window carries over between
  // blocks, so references may reach into earlier ones. The flush at the end writes the part that
  // never filled the window.
  void run() {
    bool last = false;
    while (!last) {
      last = in_.bits(1) != 0;
      switch (in_.bits(2)) {
        case 0:
          stored();
          break;
        case 1:
          fixed();
          break;
        case 2:
          dynamic();
          break;
        default:
          throw DecodeError{"invalid block type"};
      }
    }
    flush();
  }

 private:
  // The only way bytes enter the window. Flushing at each wrap writes them out before they are
  // overwritten and keeps each pending range in one piece.
  void put(std::uint8_t byte) {
    window_[pos_ & (WINDOW - 1)] = byte;
    ++pos_;
    if ((pos_ & (WINDOW - 1)) == 0) flush();
  }

  void flush() {
    const std::size_t start = flushed_ & (WINDOW - 1);
    const std::size_t len = pos_ - flushed_;
    // Nothing is pending for empty output, or when the output ended exactly at a wrap.
    if (len == 0) return;
    if (!write_(window_.data() + start, len)) throw DecodeError{"write error"};
    flushed_ = pos_;
  }

  void stored() {
    // The length fields start at a byte boundary. They and the data are read through the bit
    // reader, because it may already hold some of their bytes.
    in_.align_to_byte();
    const std::uint32_t len = in_.bits(16);
    const std::uint32_t nlen = in_.bits(16);
    // The second field is the complement of the first: 5 goes with 0xFFFA.
    if ((len ^ 0xFFFF) != nlen) throw DecodeError{"invalid stored block length"};
    for (std::uint32_t i = 0; i < len; ++i) put(static_cast<std::uint8_t>(in_.bits(8)));
  }

  void fixed() {
    // The fixed tables are the same for every block, so they are built once, on first use.
    if (!fixed_built_) {
      std::array<std::uint8_t, 288> lit{};
      for (int i = 0; i < 144; ++i) lit[i] = 8;
      for (int i = 144; i < 256; ++i) lit[i] = 9;
      for (int i = 256; i < 280; ++i) lit[i] = 7;
      for (int i = 280; i < 288; ++i) lit[i] = 8;
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      fixed_lit_.build(lit.data(), 288);
      fixed_dist_.build(dist.data(), 32);
      fixed_built_ = true;
    }
    codes(fixed_lit_, fixed_dist_);
  }

  void dynamic() {
    const int nlen = static_cast<int>(in_.bits(5)) + 257;
    const int ndist = static_cast<int>(in_.bits(5)) + 1;
    const int ncode = static_cast<int>(in_.bits(4)) + 4;
    // Five bits allow up to 288, but only 286 symbols are valid. With at most 32 distance codes
    // the total is 318, which fits in `lengths`.
    if (nlen > 286) throw DecodeError{"too many length codes"};
    static constexpr std::array<int, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> clen{};
    // Lengths arrive in this order so that rarely used ones at the end can be left out; those stay
    // 0.
    for (int i = 0; i < ncode; ++i) clen[order[i]] = static_cast<std::uint8_t>(in_.bits(3));
    Huffman cl;
    if (!cl.build(clen.data(), 19)) throw DecodeError{"invalid code lengths code"};
    std::array<std::uint8_t, 320> lengths{};
    int i = 0;
    // Literal and distance lengths form one sequence, and a repeat may run from the first into the
    // second. They are split only when the codes are built.
    while (i < nlen + ndist) {
      const int sym = cl.decode(in_);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (sym == 16) {
        if (i == 0) throw DecodeError{"repeat with no first length"};
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(in_.bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(in_.bits(3));
      } else {
        repeat = 11 + static_cast<int>(in_.bits(7));
      }
      // Checked before writing, so a repeat can't run beyond the announced total.
      if (i + repeat > nlen + ndist) throw DecodeError{"too many code lengths"};
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Without a code for 256 the block could never end.
    if (lengths[256] == 0) throw DecodeError{"missing end-of-block code"};
    Huffman lit, dist;
    if (!lit.build(lengths.data(), nlen)) throw DecodeError{"invalid literal/length code"};
    if (!dist.build(lengths.data() + nlen, ndist)) throw DecodeError{"invalid distance code"};
    codes(lit, dist);
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    while (true) {
      int sym = lit.decode(in_);
      if (sym < 256) {
        put(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) return;
      sym -= 257;
      // The fixed code also assigns symbols 286 and 287, which have no entry in the length tables.
      if (sym >= 29) throw DecodeError{"invalid length code"};
      const std::uint32_t len = LENGTH_BASE[sym] + in_.bits(LENGTH_EXTRA[sym]);
      const int dsym = dist.decode(in_);
      if (dsym >= 32) throw DecodeError{"invalid distance code"};
      const std::uint32_t d = DIST_BASE[dsym] + in_.bits(DIST_EXTRA[dsym]);
      // The first test refuses references to before the start of the output, where the window
      // holds nothing written yet.
      if (d > pos_ || d > WINDOW) throw DecodeError{"distance too far back"};
      // Copied one byte at a time because source and target may overlap: distance 1 with length 5
      // repeats the last byte five times, reading bytes this same loop has just put.
      for (std::uint32_t k = 0; k < len; ++k) put(window_[(pos_ - d) & (WINDOW - 1)]);
    }
  }

  BitReader in_;
  const ByteWriter& write_;
  std::vector<std::uint8_t> window_;
  // Totals since the start, not window indices; masking gives the slot, and their difference is
  // the pending length.
  std::uint64_t pos_ = 0;
  std::uint64_t flushed_ = 0;
  Huffman fixed_lit_, fixed_dist_;
  bool fixed_built_ = false;
};

}  // namespace

// May leave the reader further on than the end of the stream, as input is taken in blocks. Output
// written before an error has already reached `write`.
std::string inflate64(const ByteReader& read, const ByteWriter& write) {
  try {
    Inflater inflater(read, write);
    inflater.run();
    return {};
  } catch (const DecodeError& e) {
    return e.what;
  }
}

}  // namespace marlune::launcher
