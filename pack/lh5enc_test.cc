#include "pack/lh5enc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "pack/frame.h"
#include "pack/unframe.h"

namespace pack {
namespace {

// Encodes, frames with the one trailing byte the installer's reader needs,
// and decodes through press.
std::vector<std::uint8_t> round_trip(const std::vector<std::uint8_t>& data, std::string* error) {
  std::vector<std::uint8_t> stream = lh5_encode(data);
  stream.push_back(0);
  return press_member(frame_blocks(stream), static_cast<std::uint32_t>(data.size()), error);
}

std::vector<std::uint8_t> text(std::size_t n, unsigned seed) {
  static const char* words[] = {"the ",  "window ",  "decoder ", "of ",   "a ",   "disk ",
                                "set\n", "install ", "library ", "file ", "CRC ", "block "};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const std::string w = words[rng() % 12];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Copies of a short two-letter pattern, each with a few bytes changed past
// its 32nd and started at a few bytes in: long matches that differ late, a
// new pattern every 30000 bytes.
std::vector<std::uint8_t> near_repeats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> pattern;
  for (std::size_t next_pattern = 0; out.size() < n;) {
    if (out.size() >= next_pattern) {
      pattern.resize(40 + rng() % 200);
      for (auto& b : pattern) b = "ab"[rng() % 2];
      next_pattern += 30000;
    }
    std::vector<std::uint8_t> copy = pattern;
    for (unsigned k = rng() % 4; k > 0; --k) copy[32 + rng() % (copy.size() - 32)] ^= 1 + rng() % 3;
    out.insert(out.end(), copy.begin() + rng() % 8, copy.end());
    if (rng() % 5 == 0) out.push_back("xyz"[rng() % 3]);
  }
  out.resize(n);
  return out;
}

// Mostly two letters, every byte value now and then, and copies of lengths
// and distances of every class, the long ones rare: codes of up to 16 bits,
// literals', lengths' and positions', longer than the decoder's lookups,
// beside short ones.
std::vector<std::uint8_t> skewed(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const unsigned r = rng() % 1000;
    if (r < 650 || out.size() < 8192) {
      out.push_back("ab"[rng() % 2]);
    } else if (r < 700) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const std::size_t length = 3 + rng() % (r < 990 ? 6 : 254);
      const std::size_t distance = 1 + rng() % (std::size_t{1} << (rng() % 14));
      for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
    }
  }
  out.resize(n);
  return out;
}

TEST(Lh5, RoundTrips) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  // 8191 bytes of text then a copy of its start: the match straddles the
  // 8192-byte boundary between two calls of the decoder.
  std::vector<std::uint8_t> straddle = noise(8190, 3);
  const std::vector<std::uint8_t> head(straddle.begin(), straddle.begin() + 300);
  straddle.insert(straddle.end(), head.begin(), head.end());
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"8191 bytes", text(8191, 1)},
      {"8192 bytes", text(8192, 2)},
      {"8193 bytes", text(8193, 3)},
      {"random, does not compress", noise(300000, 4)},
      {"match across the call boundary", straddle},
      {"one symbol only", std::vector<std::uint8_t>(5000, 'x')},
      {"text", text(1 << 20, 5)},
      {"near repeats", near_repeats(200000, 6)},
      {"long codes beside short ones", skewed(400000, 7)},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto out = round_trip(c.data, &error);
    EXPECT_EQ(error, "") << c.what;
    EXPECT_TRUE(out == c.data) << c.what;
  }
}

// A pattern of each length, repeated: matches from as far back as its length,
// which overlap themselves when they are longer, in every class the decoder
// copies by (byte by byte, eight and sixteen at a time, either side of each
// step), across the ends of the decoder's windows; after noise, so that the
// encoder's first match is well inside the window.
TEST(Lh5, MatchesFromEveryDistance) {
  for (const std::size_t period :
       {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 256u, 257u, 4000u, 8191u}) {
    std::vector<std::uint8_t> data = noise(1000, 7);
    const std::vector<std::uint8_t> pattern = noise(period, static_cast<unsigned>(period));
    while (data.size() < 3 * 8192 + 100) data.insert(data.end(), pattern.begin(), pattern.end());
    std::string error;
    const auto out = round_trip(data, &error);
    EXPECT_EQ(error, "") << period;
    EXPECT_TRUE(out == data) << period;
  }
}

TEST(Lh5, ThirtyTwoMegabytesOfZeros) {
  const std::vector<std::uint8_t> zeros(32u << 20, 0);
  const std::vector<std::uint8_t> stream = lh5_encode(zeros);
  EXPECT_LT(stream.size(), 100000u);
  std::string error;
  EXPECT_TRUE(round_trip(zeros, &error) == zeros);
  EXPECT_EQ(error, "");
}

// Many spans found on a second thread, or one at a time, or several inputs
// shared out among threads: the same stream every way.
TEST(Lh5, TheSameBytesHoweverTheWorkIsShared) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      text(300000, 6), {}, noise(20000, 7), text(5000, 8), text(70000, 9), {0x41}};
  const std::vector<std::span<const std::uint8_t>> spans(inputs.begin(), inputs.end());
  const std::vector<std::vector<std::uint8_t>> all = lh5_encode_all(spans);
  ASSERT_EQ(all.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(all[i] == lh5_encode(inputs[i])) << i;
    std::string error;
    EXPECT_TRUE(round_trip(inputs[i], &error) == inputs[i]) << i;
    EXPECT_EQ(error, "") << i;
  }
  EXPECT_TRUE(lh5_encode_all({}).empty());
}

// Inputs read a few bytes at a time and their streams taken in pieces: the
// same bytes as from memory, each stream whole before the next begins. A
// read or a write that throws, while parts are on the cores, ends the work
// with its error.
TEST(Lh5, StreamsReadAndWrittenInPieces) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      text(300000, 20), {}, noise(5000, 21), text(100, 22)};
  constexpr std::size_t kPart = 65536;
  struct Run {
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::size_t> writers;  // the input of each write
  };
  const auto encode = [&](std::size_t piece, std::size_t fail_read_at, bool fail_write) {
    Run r{std::vector<std::vector<std::uint8_t>>(inputs.size()), {}};
    std::vector<std::size_t> at(inputs.size(), 0);
    std::vector<Lh5Stream> streams;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const auto read = [&, i](std::span<std::uint8_t> into) {
        if (at[i] >= fail_read_at) throw std::runtime_error("read");
        const std::size_t n = std::min({piece, into.size(), inputs[i].size() - at[i]});
        std::copy_n(inputs[i].begin() + static_cast<std::ptrdiff_t>(at[i]), n, into.begin());
        at[i] += n;
        return n;
      };
      const auto write = [&, i](std::span<const std::uint8_t> b) {
        if (fail_write) throw std::runtime_error("write");
        r.got[i].insert(r.got[i].end(), b.begin(), b.end());
        r.writers.push_back(i);
      };
      streams.push_back({read, write, inputs[i].size()});
    }
    lh5_encode_streams(streams, kPart);
    return r;
  };
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, kPart + 1}) {
    const Run r = encode(piece, SIZE_MAX, false);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      EXPECT_TRUE(r.got[i] == lh5_encode(inputs[i], kPart)) << piece << " " << i;
    EXPECT_TRUE(std::is_sorted(r.writers.begin(), r.writers.end())) << piece;
  }
  EXPECT_THROW(encode(4093, 200000, false), std::runtime_error);
  EXPECT_THROW(encode(4093, SIZE_MAX, true), std::runtime_error);
}

// Inputs cut into parts, each encoded on its own with the window before it
// and the parts' blocks joined bit by bit: long matches and repeats reach
// across the cuts, and parts of one byte make blocks of one symbol.
TEST(Lh5, PartsJoinedIntoOneStream) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::size_t part;
  };
  const Case cases[] = {
      {"text, odd parts", text(300000, 10), 65537},
      {"text, parts of the window", text(100000, 11), 8192},
      {"text, one byte past the window", text(100000, 12), 8193},
      {"near repeats", near_repeats(150000, 13), 20011},
      {"zeros: one match across every cut", std::vector<std::uint8_t>(100000, 0), 4099},
      {"random", noise(60000, 14), 30000},
      {"one byte a part", text(2000, 15), 1},
      {"the last part one byte", text(16385, 16), 8192},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> stream = lh5_encode(c.data, c.part);
    const std::span<const std::uint8_t> one[] = {c.data};
    EXPECT_TRUE(lh5_encode_all(one, c.part).front() == stream) << c.what;
    std::vector<std::uint8_t> framed = stream;
    framed.push_back(0);
    std::string error;
    const auto out =
        press_member(frame_blocks(framed), static_cast<std::uint32_t>(c.data.size()), &error);
    EXPECT_EQ(error, "") << c.what;
    EXPECT_TRUE(out == c.data) << c.what;
  }
}

}  // namespace
}  // namespace pack

namespace pack {
namespace {

// A split file: the stream cut into fragments, each framed on its own, is
// decoded across the hand-overs as one stream.
TEST(Lh5, SplitFileAcrossFragments) {
  const std::vector<std::uint8_t> data = text(200000, 9);
  std::vector<std::uint8_t> stream = lh5_encode(data);
  stream.push_back(0);
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {4094}, {4095}, {8188, 8189}, {100, 5000, 5001, 20000}, {stream.size() - 1}};
  for (const auto& cut : cuts) {
    std::vector<std::vector<std::uint8_t>> parts;
    std::size_t at = 0;
    for (std::size_t c : cut) {
      parts.push_back(frame_blocks(std::span(stream).subspan(at, c - at)));
      at = c;
    }
    parts.push_back(frame_blocks(std::span(stream).subspan(at)));
    const std::vector<std::span<const std::uint8_t>> fragments(parts.begin(), parts.end());
    std::vector<std::uint8_t> out;
    const std::string error = press_fragments(
        fragments, static_cast<std::uint32_t>(data.size()),
        [&](std::span<const std::uint8_t> d) { out.insert(out.end(), d.begin(), d.end()); });
    EXPECT_EQ(error, "") << cut.front();
    EXPECT_TRUE(out == data) << cut.front();
  }
}

}  // namespace
}  // namespace pack

#include "pack/huffman.h"

namespace pack {
namespace {

// Fibonacci frequencies make an unlimited code 29 bits deep: the lengths are
// cut to 16 and still form a complete code.
TEST(Huffman, LengthsLimitedAndComplete) {
  std::vector<std::uint32_t> freq(30);
  freq[0] = freq[1] = 1;
  for (std::size_t i = 2; i < freq.size(); ++i) freq[i] = freq[i - 1] + freq[i - 2];
  std::vector<std::uint8_t> len(freq.size());
  huffman_lengths(freq, 16, len);
  std::uint64_t kraft = 0;
  for (const std::uint8_t l : len) {
    ASSERT_GE(l, 1);
    ASSERT_LE(l, 16);
    kraft += std::uint64_t{1} << (16 - l);
  }
  EXPECT_EQ(kraft, std::uint64_t{1} << 16);
  EXPECT_LE(len.back(), len.front());
}

// Optimal lengths of small codes; an unused symbol gets none, and so does a
// lone used one. Between equal weights the later symbol gets the shorter code.
TEST(Huffman, OptimalLengths) {
  struct Case {
    std::vector<std::uint32_t> freq;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {{0, 5, 0}, {0, 0, 0}},       {{3, 0, 9}, {1, 0, 1}},
      {{1, 1, 2, 4}, {3, 3, 2, 1}}, {{4, 2, 1, 1}, {1, 2, 3, 3}},
      {{1, 1, 1, 1}, {2, 2, 2, 2}}, {{10, 0, 1, 1, 1, 1, 1, 1}, {1, 0, 4, 4, 4, 4, 3, 3}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> len(c.freq.size());
    huffman_lengths(c.freq, 16, len);
    EXPECT_EQ(len, c.want) << ::testing::PrintToString(c.freq);
  }
}

}  // namespace
}  // namespace pack
