#include "platform/crc16.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace crc16 {
namespace {

// Tables for slicing kSlice bytes per step: entry i of table k is the CRC
// contribution of byte i followed by k more bytes; table 0 is the classic one.
constexpr std::size_t kSlice = 16;
// Entries are held in 32 bits: 16-bit loads merged into a running value
// stall on partial registers.
using Tables = std::array<std::array<std::uint32_t, 256>, kSlice>;

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) {
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    t[0][i] = c;
  }
  for (unsigned i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < kSlice; ++k) {
      const std::uint32_t p = t[k - 1][i];
      t[k][i] = ((p << 8) ^ t[0][p >> 8]) & 0xFFFF;
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

constexpr std::array<std::uint16_t, 256> make_table0() {
  std::array<std::uint16_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<std::uint16_t>(kTables[0][i]);
  return t;
}

constexpr std::array<std::uint16_t, 256> kTable0 = make_table0();

// r · x modulo the CRC's polynomial, for r below x^16.
constexpr std::uint32_t times_x(std::uint32_t r) {
  r <<= 1;
  return (r & 0x10000) ? r ^ 0x11021 : r;
}

// a·b modulo the polynomial: b's bits from the top, Horner's way.
std::uint16_t mulmod(std::uint16_t a, std::uint16_t b) {
  std::uint32_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r = times_x(r);
    if ((b >> i) & 1) r ^= a;
  }
  return static_cast<std::uint16_t>(r);
}

// The CRC of the 16 bytes of a 128-bit polynomial, highest first, from 0:
// the polynomial times x^16, modulo the CRC's.
unsigned crc_of_bytes(const std::uint8_t* bytes, std::size_t n, unsigned c) {
  while (n-- > 0) c = ((c << 8) ^ kTables[0][((c >> 8) ^ *bytes++) & 0xFF]) & 0xFFFF;
  return c;
}

#if defined(__x86_64__)
// Long runs with carry-less multiplication: the data as a polynomial, 64
// bytes at a time in four 128-bit lanes, each lane carried 512 bits on by
// multiplying its halves with x^576 and x^512 modulo the CRC's polynomial;
// the lanes are then brought together, and the one 128-bit remainder goes
// through the table. The CRC so far stands in the first 16 bits.
constexpr std::uint64_t x_to_the(int n) {
  std::uint32_t r = 1;
  for (int i = 0; i < n; ++i) r = times_x(r);
  return r;
}

constexpr std::size_t kLane = 16;
constexpr std::size_t kFold = 4 * kLane;

__attribute__((target("pclmul,ssse3"))) __m128i carry(__m128i lane, std::uint64_t hi,
                                                      std::uint64_t lo) {
  const __m128i k = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00));
}

// 16 bytes as a polynomial: the first byte's top bit highest.
__attribute__((target("pclmul,ssse3"))) __m128i lane_at(std::span<const std::uint8_t> data,
                                                        std::size_t at) {
  __m128i v;
  std::memcpy(&v, data.data() + at, kLane);
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Runs over the whole multiples of kFold bytes of `data`; how many it took.
__attribute__((target("pclmul,ssse3"))) std::size_t fold(unsigned& c,
                                                         std::span<const std::uint8_t> data) {
  __m128i a = _mm_xor_si128(lane_at(data, 0),
                            _mm_set_epi64x(static_cast<long long>(std::uint64_t{c} << 48), 0));
  __m128i b = lane_at(data, 16);
  __m128i d = lane_at(data, 32);
  __m128i e = lane_at(data, 48);
  const std::size_t n = data.size() / kFold * kFold;
  constexpr std::uint64_t kHi = x_to_the(576), kLo = x_to_the(512);
  for (std::size_t at = kFold; at < n; at += kFold) {
    a = _mm_xor_si128(carry(a, kHi, kLo), lane_at(data, at));
    b = _mm_xor_si128(carry(b, kHi, kLo), lane_at(data, at + 16));
    d = _mm_xor_si128(carry(d, kHi, kLo), lane_at(data, at + 32));
    e = _mm_xor_si128(carry(e, kHi, kLo), lane_at(data, at + 48));
  }
  const __m128i rest = _mm_xor_si128(
      _mm_xor_si128(carry(a, x_to_the(448), x_to_the(384)), carry(b, x_to_the(320), x_to_the(256))),
      _mm_xor_si128(carry(d, x_to_the(192), x_to_the(128)), e));
  // Back to bytes, highest first.
  std::array<std::uint8_t, kLane> bytes{};
  const __m128i out =
      _mm_shuffle_epi8(rest, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  std::memcpy(bytes.data(), &out, kLane);
  c = crc_of_bytes(bytes.data(), bytes.size(), 0);
  return n;
}

// Below this the tables are as fast.
constexpr std::size_t kFoldFrom = 256;
const bool kCanFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
#endif

}  // namespace

const std::array<std::uint16_t, 256>& table() { return kTable0; }

std::uint16_t update(std::uint16_t crc, std::span<const std::uint8_t> data) {
  unsigned c = crc;
#if defined(__x86_64__)
  if (data.size() >= kFoldFrom && kCanFold) data = data.subspan(fold(c, data));
#endif
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= kSlice) {
    // The CRC's two bytes fold into the first two data bytes; the others
    // only contribute through the tables of their distance from the end.
    // The bytes are taken from two 64-bit loads, first byte lowest.
    const auto& t = kTables;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
      a = __builtin_bswap64(a);
      b = __builtin_bswap64(b);
    }
    // Only the first two lookups wait for the CRC so far; the other
    // fourteen overlap with them.
    const auto at = [&](std::size_t k, std::uint64_t v, int byte) -> std::uint32_t {
      return t[k][(v >> (8 * byte)) & 0xFF];
    };
    const std::uint32_t rest = at(13, a, 2) ^ at(12, a, 3) ^ at(11, a, 4) ^ at(10, a, 5) ^
                               at(9, a, 6) ^ at(8, a, 7) ^ at(7, b, 0) ^ at(6, b, 1) ^ at(5, b, 2) ^
                               at(4, b, 3) ^ at(3, b, 4) ^ at(2, b, 5) ^ at(1, b, 6) ^ at(0, b, 7);
    c = t[15][((c >> 8) ^ a) & 0xFF] ^ t[14][(c ^ (a >> 8)) & 0xFF] ^ rest;
    p += kSlice;
    n -= kSlice;
  }
  return static_cast<std::uint16_t>(crc_of_bytes(p, n, c));
}

std::uint16_t join(std::uint16_t first, std::uint16_t second, std::uint64_t length) {
  // Running the register over B from `first` gives the run from 0 plus
  // `first` carried through length zero bytes: first · x^(8·length).
  std::uint16_t shift = 1;
  std::uint16_t power = 0x100;  // x^8
  for (; length != 0; length >>= 1) {
    if (length & 1) shift = mulmod(shift, power);
    power = mulmod(power, power);
  }
  return static_cast<std::uint16_t>(mulmod(first, shift) ^ second);
}

}  // namespace crc16
