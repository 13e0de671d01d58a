#include "install/unpack/press.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "install/transfer/calc_crc.h"
#include "install/unpack/huf.h"
#include "install/unpack/raw.h"

// Counts the allocations of the whole program, so that a test can check that
// expanding a member allocates nothing.
namespace {
std::size_t allocations = 0;
}
// g++ 12 sees, through inlining, free() given what operator new returned and
// warns (-Wmismatched-new-delete); here both are ours and match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace unpack {
namespace {

// Writes a stream bit by bit, most significant first.
class Bits {
 public:
  Bits& put(int n, unsigned v) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t b = 0; b < s.size(); b += 4094) {
    const std::size_t n = std::min<std::size_t>(4094, s.size() - b);
    out.insert(out.end(), s.begin() + static_cast<long>(b), s.begin() + static_cast<long>(b + n));
    const auto crc = transfer::updcrc(transfer::kCrcInit, std::span(s).subspan(b, n));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
  }
  return out;
}

// A block whose three codes all have a count of 0: every symbol is `literal`
// and costs no bits.
Bits zero_bit_block(unsigned symbols, unsigned literal) {
  Bits b;
  b.put(16, symbols).put(5, 0).put(5, 0).put(9, 0).put(9, literal).put(4, 0).put(4, 0);
  return b;
}

// Such a block with the one byte after it that the reader fetches ahead.
std::vector<std::uint8_t> one_literal(unsigned symbols, unsigned literal) {
  auto s = zero_bit_block(symbols, literal).bytes();
  s.push_back(0);
  return s;
}

// Reads and writes memory through handles: handle 5 is the input.
struct Memory {
  std::vector<std::uint8_t> in;
  std::size_t pos = 0;
  std::vector<std::uint8_t> out;
  int write_short_by = 0;
  int writes_in_full = -1;  // >= 0: writes after so many fall short by one
  bool abort = false;
  int aborts_after = -1;    // >= 0: the abort test says stop after so many calls
  std::string standard_error;
  std::string standard_output;
};
Memory mem;

struct Exit {
  int code;
};

struct Failure {
  std::string message;
};
const ReportFn kThrow = [](const std::string& m) { throw Failure{m}; };

// Each case runs twice: decoded on this thread, and on the second thread
// (every member long enough for it).
class Press : public ::testing::TestWithParam<bool> {
 protected:
  static bool overlapped() { return GetParam(); }
  void SetUp() override {
    mem = Memory{};
    PressHost host;
    host.overlap_from = overlapped() ? 0 : kNoOverlap;
    host.read = [](int h, std::span<std::uint8_t> buf) {
      if (h != 5) return -1;
      const std::size_t n = std::min(buf.size(), mem.in.size() - mem.pos);
      std::memcpy(buf.data(), mem.in.data() + mem.pos, n);
      mem.pos += n;
      return static_cast<int>(n);
    };
    host.write = [](int, std::span<const std::uint8_t> d) {
      mem.out.insert(mem.out.end(), d.begin(), d.end());
      if (mem.writes_in_full >= 0 && mem.writes_in_full-- == 0) {
        mem.writes_in_full = 0;
        return static_cast<int>(d.size()) - 1;
      }
      return static_cast<int>(d.size()) - mem.write_short_by;
    };
    host.test_abort = [] {
      if (mem.aborts_after >= 0 && mem.aborts_after-- == 0) mem.abort = true;
      return mem.abort;
    };
    host.standard_error = [](std::string_view s) { mem.standard_error += s; };
    host.standard_output = [](std::string_view s) { mem.standard_output += s; };
    host.exit = [](int code) { throw Exit{code}; };
    set_press_host(std::move(host));
    PressArgs init;
    init.flags = kPressInit | kPressDecompress;
    init.error = &kThrow;
    press(init);
  }
  void TearDown() override {
    PressArgs end;
    end.flags = kPressTerminate;
    press(end);
  }

  // The call for one unsplit member read from handle 5, written to 6.
  static PressArgs member(std::size_t stored, std::uint32_t size) {
    PressArgs a;
    a.flags = kPressDecompress;
    a.in_handle = 5;
    a.out_handle = 6;
    a.error = &kThrow;
    a.stored_length = static_cast<std::uint32_t>(stored);
    a.uncompressed_length = size;
    a.last_fragment = 1;
    return a;
  }

  // Expands `stored` into `size` bytes; "" or the error message.
  static std::string expand(const std::vector<std::uint8_t>& stored, std::uint32_t size,
                            int* result = nullptr) {
    mem.in = stored;
    mem.pos = 0;
    const PressArgs a = member(stored.size(), size);
    try {
      const int r = press(a);
      if (result) *result = r;
    } catch (const Failure& f) {
      return f.message;
    }
    return {};
  }
};

TEST_P(Press, ZeroBitCodesStopOnTheOutputSize) {
  EXPECT_EQ(expand(frame(one_literal(20000, 'Q')), 20000), "");
  EXPECT_EQ(mem.out, std::vector<std::uint8_t>(20000, 'Q'));
  // One spinner step per 8192-byte chunk written, going on from where the
  // members before left it.
  const std::string cycle = "-\\|/-\\|/";
  ASSERT_EQ(mem.standard_error.size(), 6u);
  const auto first = cycle.find(mem.standard_error[0]);
  const std::string steps = cycle.substr(first, 3);
  const std::string expected = {steps[0], '\b', steps[1], '\b', steps[2], '\b'};
  EXPECT_EQ(mem.standard_error, expected);
}

// A member whose first match reaches back before its start copies from the
// window as the member before left it: after 8192 'A' and then 100 'B', its
// positions 0..99 hold 'B' and the rest 'A', so 51 bytes back from position
// 0 is 'A' (not the 'B' that lies 51 bytes back in the member's bytes).
TEST_P(Press, MatchBeforeTheStartReadsTheWindowAsLeft) {
  Bits first = zero_bit_block(8192, 'A');
  first.put(16, 100).put(5, 0).put(5, 0).put(9, 0).put(9, 'B').put(4, 0).put(4, 0);
  auto s = first.bytes();
  s.push_back(0);
  ASSERT_EQ(expand(frame(s), 8192 + 100), "");
  // One symbol: every symbol is 509 (a match of 256), every position
  // symbol 6 (32 and 5 more bits: 18, so 50 back and one more).
  Bits second;
  second.put(16, 1).put(5, 0).put(5, 0).put(9, 0).put(9, 509).put(4, 0).put(4, 6).put(5, 18);
  s = second.bytes();
  s.push_back(0);
  s.push_back(0);
  mem.out.clear();
  ASSERT_EQ(expand(frame(s), 256), "");
  EXPECT_EQ(mem.out, std::vector<std::uint8_t>(256, 'A'));
}

TEST_P(Press, OneReadPastTheEndGives255) {
  // The block header takes 52 bits, in 7 bytes: the reader's 16 bits ahead
  // end in the second byte after them; the first is there, the second reads
  // as 255.
  const auto s = one_literal(1, 'Z');
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(expand(frame(s), 1), "");
  EXPECT_EQ(mem.out, std::vector<std::uint8_t>{'Z'});
}

TEST_P(Press, Errors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
    std::uint32_t size;
    const char* message;
  };
  // Codes for the auxiliary lengths: one length of 1 (incomplete), and one of
  // 17 (3 bits of 7, ten 1 bits, a 0).
  const auto incomplete = Bits().put(16, 1).put(5, 1).put(3, 1).put(16, 0).bytes();
  const auto too_long = Bits().put(16, 1).put(5, 1).put(3, 7).put(11, 0x7FE).put(16, 0).bytes();
  auto damaged = frame(one_literal(1, 'Z'));
  damaged[2] ^= 0x10;
  // Literal symbols of 1 bit each, more of them than the data holds.
  auto starved = Bits().put(16, 50).put(5, 0).put(5, 3).put(9, 2).put(4, 0).put(4, 0).bytes();
  const Case cases[] = {
      {"bad block CRC", damaged, 1, "Corrupt input file: raw_in_more"},
      {"incomplete code", frame(incomplete), 1, "Bad table"},
      {"length above 16", frame(too_long), 1, "internal error make_table"},
      {"read past the end twice", frame(starved), 50, "raw_in_more: attempted to return EOF twice"},
      {"count above the alphabet", frame(Bits().put(16, 1).put(5, 20).put(32, 0).bytes()), 1,
       "Bad table"},
      {"a block too short for its CRC", {0x00}, 1, "Corrupt input file: raw_in_more"},
      // No stored data at all: the reader would feed zeros for ever.
      {"nothing stored, much promised", {}, 1 << 20, "Corrupt input file: data ends early"},
      {"nothing stored, 4 GB promised", {}, 0xFFFFFFFF, "Corrupt input file: data ends early"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.stored, c.size), c.message) << c.what;
}

TEST_P(Press, ShortReadIsAReadError) {
  const auto stored = frame(one_literal(1, 'Z'));
  mem.in = stored;
  const PressArgs a = member(stored.size() + 10, 1);  // more than there is
  try {
    press(a);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message, "error reading input file");
  }
}

TEST_P(Press, ArgumentErrors) {
  const auto stored = frame(one_literal(1, 'Z'));
  struct Case {
    const char* what;
    unsigned flags;
    int in, out, bias;
    const char* message;
  };
  const Case cases[] = {
      {"no input", kPressDecompress, 0, 6, 0, "Invalid input handle/function argument"},
      {"no output", kPressDecompress, 5, 0, 0, "Invalid output handle/function argument"},
      {"no operation", 0, 5, 6, 0, "Unrecgonized parameter passed to press()"},
      {"second buffer not allocated", kPressSecondBuffer, 5, 6, 0,
       "Function press() called w/o proper initilization"},
      {"bad bias", kPressInit, 0, 0, 7, "Out-of-range bias parameter to press()"},
  };
  for (const Case& c : cases) {
    mem.in = stored;
    mem.pos = 0;
    PressArgs a = member(stored.size(), 1);
    a.flags = c.flags;
    a.bias = c.bias;
    a.in_handle = c.in;
    a.out_handle = c.out;
    try {
      press(a);
      ADD_FAILURE() << c.what;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, c.message) << c.what;
    }
  }
}

TEST_P(Press, WriteShortAndAbort) {
  const auto s = one_literal(1, 'Z');
  mem.write_short_by = 1;
  EXPECT_EQ(expand(frame(s), 1), "Can't write output data during decompression phase");
  mem.write_short_by = 0;
  mem.abort = true;
  int result = -1;
  EXPECT_EQ(expand(frame(s), 1, &result), "");
  EXPECT_EQ(result, 1);
}

// Without an error reporter the message goes to standard output and the
// program ends with code 1.
TEST_P(Press, ArTerrorWithoutReporter) {
  PressArgs a = member(10, 1);
  a.in_handle = 0;
  a.error = nullptr;
  try {
    press(a);
    FAIL();
  } catch (const Exit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(mem.standard_output, "Invalid input handle/function argument");
}

TEST_P(Press, NotInitialised) {
  PressArgs end;
  end.flags = kPressTerminate;
  press(end);
  EXPECT_EQ(expand(frame(one_literal(1, 'Z')), 1),
            "Function press() called w/o proper initilization");
}

TEST_P(Press, ExpandingAllocatesNothing) {
  const auto stored = frame(one_literal(20000, 'Q'));
  mem.out.reserve(40000);
  mem.standard_error.reserve(100);
  mem.in = stored;
  if (overlapped()) {
    // The second thread is started by the first member that needs it.
    ASSERT_EQ(press(member(stored.size(), 20000)), 0);
  }
  const std::size_t before = allocations;
  for (int i = 0; i < 3; ++i) {
    mem.pos = 0;
    mem.out.clear();
    ASSERT_EQ(press(member(stored.size(), 20000)), 0);
  }
  EXPECT_EQ(allocations, before);
}

// Literals of 8 bits each, the byte itself as its code, in blocks of at
// most 65535: a stream whose every byte costs a byte, so that a long member
// needs many refills of the raw input.
Bits& put_literals(Bits& b, const std::vector<std::uint8_t>& data) {
  for (std::size_t at = 0; at < data.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    b.put(16, static_cast<unsigned>(n)).put(5, 0).put(5, 10).put(9, 256).put(4, 0).put(4, 0);
    for (std::size_t i = 0; i < n; ++i) b.put(8, data[at + i]);
  }
  return b;
}

std::vector<std::uint8_t> literal_stream(const std::vector<std::uint8_t>& data) {
  Bits b;
  return put_literals(b, data).put(16, 0).bytes();
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return v;
}

// What one run left: its message, result, output and spinner, and how much
// had been written when the next fragment was opened.
struct Outcome {
  std::string message;
  int result = -1;
  std::vector<std::uint8_t> out;
  std::size_t spinner = 0;  // its steps: where they start depends on the runs before
  std::size_t out_at_handover = 0;
  std::size_t spinner_at_handover = 0;
  bool operator==(const Outcome&) const = default;
};

// Expands `fragments` (framed, each its own block sequence) into `size`
// bytes, decoding on this thread or on the second one; `prepare` sets up
// the faults of the run.
Outcome expand_fragments(const std::vector<std::vector<std::uint8_t>>& fragments,
                         std::uint32_t size, bool overlap, const std::function<void()>& prepare) {
  mem = Memory{};
  prepare();
  set_press_overlap_from(overlap ? 0 : kNoOverlap);
  Outcome o;
  std::size_t next = 1;
  mem.in = fragments[0];
  const NextFragmentFn hand_over = [&](int* handle, std::uint32_t* stored, std::uint32_t*,
                                       std::uint16_t* last) {
    o.out_at_handover = mem.out.size();
    o.spinner_at_handover = mem.standard_error.size();
    mem.in = fragments[next];
    mem.pos = 0;
    *handle = 5;
    *stored = static_cast<std::uint32_t>(mem.in.size());
    *last = next + 1 == fragments.size();
    if (*last) update_raw_in(*stored);
    ++next;
    return 0;
  };
  PressArgs a;
  a.flags = kPressDecompress;
  a.in_handle = 5;
  a.out_handle = 6;
  a.input = &hand_over;
  a.error = &kThrow;
  a.stored_length = static_cast<std::uint32_t>(fragments[0].size());
  a.uncompressed_length = size;
  a.last_fragment = fragments.size() == 1;
  try {
    o.result = press(a);
  } catch (const Failure& f) {
    o.message = f.message;
  }
  o.out = mem.out;
  o.spinner = mem.standard_error.size();
  return o;
}

// The second thread gives what this one gives: the output, the message and
// the point where it comes, the spinner, the abort and where the next
// fragment is opened; on a stream of many refills, cut into two fragments.
TEST_P(Press, SecondThreadMeetsEverythingWhereThisOneDoes) {
  const std::vector<std::uint8_t> data = pattern(300000);
  const std::vector<std::uint8_t> stream = literal_stream(data);
  const std::size_t cut = 150001;
  const std::vector<std::vector<std::uint8_t>> split = {
      frame({stream.begin(), stream.begin() + static_cast<long>(cut)}),
      frame({stream.begin() + static_cast<long>(cut), stream.end()})};
  auto damaged = split;
  damaged[1][3 * 4096 + 100] ^= 0x01;  // a block of the second fragment
  // A block header whose code is not complete, after the first block.
  Bits bad;
  const std::vector<std::uint8_t> bad_table =
      put_literals(bad, pattern(65535)).put(16, 1).put(5, 1).put(3, 1).put(16, 0).bytes();
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> fragments;
    std::uint32_t size;
    std::function<void()> prepare;
  };
  const auto none = [] {};
  const Case cases[] = {
      {"whole", split, static_cast<std::uint32_t>(data.size()), none},
      {"damaged block", damaged, static_cast<std::uint32_t>(data.size()), none},
      {"bad table", {frame(bad_table)}, 70000, none},
      {"reads past the end", {frame(literal_stream(pattern(20000)))}, 200000, none},
      {"stopped", split, static_cast<std::uint32_t>(data.size()), [] { mem.aborts_after = 20; }},
      {"disk full", split, static_cast<std::uint32_t>(data.size()), [] { mem.writes_in_full = 2; }},
  };
  for (const Case& c : cases) {
    const Outcome here = expand_fragments(c.fragments, c.size, false, c.prepare);
    const Outcome there = expand_fragments(c.fragments, c.size, true, c.prepare);
    EXPECT_TRUE(here == there) << c.what << ": " << here.message << " / " << there.message << ", "
                               << here.out.size() << " / " << there.out.size();
    if (std::string(c.what) == "whole") {
      EXPECT_EQ(there.out, data);
      EXPECT_EQ(there.result, 0);
      EXPECT_GT(there.out_at_handover, 0u);
    }
  }
  const Outcome damaged_run = expand_fragments(damaged, 300000, true, none);
  EXPECT_EQ(damaged_run.message, "Corrupt input file: raw_in_more");
  EXPECT_EQ(expand_fragments({frame(bad_table)}, 70000, true, none).message, "Bad table");
  EXPECT_EQ(expand_fragments(split, 300000, true, [] { mem.aborts_after = 20; }).result, 1);
  EXPECT_EQ(expand_fragments(split, 300000, true, [] { mem.writes_in_full = 2; }).message,
            "Can't write output data during decompression phase");
}

// With the large input buffer a refill reads 28672 bytes, which the second
// thread's queue of blocks does not: such a member is decoded here, alike.
TEST_P(Press, LargeInputBufferDecodesAlike) {
  PressArgs end;
  end.flags = kPressTerminate;
  press(end);
  PressArgs init;
  init.flags = kPressInit | kPressDecompress;
  init.bias = 50;
  init.error = &kThrow;
  ASSERT_EQ(press(init), 0);
  const std::vector<std::uint8_t> data = pattern(100000);
  EXPECT_EQ(expand(frame(literal_stream(data)), static_cast<std::uint32_t>(data.size())), "");
  EXPECT_EQ(mem.out, data);
}

INSTANTIATE_TEST_SUITE_P(OneThreadAndTwo, Press, ::testing::Bool());

TEST(RawIn, OpenTwice) {
  std::vector<std::uint8_t> buf(4096);
  const ReportFn throw_fn = kThrow;
  ASSERT_EQ(open_raw_in(5, buf, 10, 10, &throw_fn, &throw_fn, nullptr, nullptr), 0);
  try {
    open_raw_in(5, buf, 10, 10, &throw_fn, &throw_fn, nullptr, nullptr);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message, "internal error: raw_in is already open");
  }
  EXPECT_EQ(close_raw_in(), 0);
  EXPECT_EQ(close_raw_in(), 1);
}

}  // namespace
}  // namespace unpack
