#include "install/unpack/press.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
  bool abort = false;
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

class Press : public ::testing::Test {
 protected:
  void SetUp() override {
    mem = Memory{};
    PressHost host;
    host.read = [](int h, std::span<std::uint8_t> buf) {
      if (h != 5) return -1;
      const std::size_t n = std::min(buf.size(), mem.in.size() - mem.pos);
      std::memcpy(buf.data(), mem.in.data() + mem.pos, n);
      mem.pos += n;
      return static_cast<int>(n);
    };
    host.write = [](int, std::span<const std::uint8_t> d) {
      mem.out.insert(mem.out.end(), d.begin(), d.end());
      return static_cast<int>(d.size()) - mem.write_short_by;
    };
    host.test_abort = [] { return mem.abort; };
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

TEST_F(Press, ZeroBitCodesStopOnTheOutputSize) {
  EXPECT_EQ(expand(frame(one_literal(20000, 'Q')), 20000), "");
  EXPECT_EQ(mem.out, std::vector<std::uint8_t>(20000, 'Q'));
  // One spinner step per 8192-byte chunk written.
  EXPECT_EQ(mem.standard_error, "-\b\\\b|\b");
}

// A member whose first match reaches back before its start copies from the
// window as the member before left it: after 8192 'A' and then 100 'B', its
// positions 0..99 hold 'B' and the rest 'A', so 51 bytes back from position
// 0 is 'A' (not the 'B' that lies 51 bytes back in the member's bytes).
TEST_F(Press, MatchBeforeTheStartReadsTheWindowAsLeft) {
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

TEST_F(Press, OneReadPastTheEndGives255) {
  // The block header takes 52 bits, in 7 bytes: the reader's 16 bits ahead
  // end in the second byte after them; the first is there, the second reads
  // as 255.
  const auto s = one_literal(1, 'Z');
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(expand(frame(s), 1), "");
  EXPECT_EQ(mem.out, std::vector<std::uint8_t>{'Z'});
}

TEST_F(Press, Errors) {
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

TEST_F(Press, ShortReadIsAReadError) {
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

TEST_F(Press, ArgumentErrors) {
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

TEST_F(Press, WriteShortAndAbort) {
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
TEST_F(Press, ArTerrorWithoutReporter) {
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

TEST_F(Press, NotInitialised) {
  PressArgs end;
  end.flags = kPressTerminate;
  press(end);
  EXPECT_EQ(expand(frame(one_literal(1, 'Z')), 1),
            "Function press() called w/o proper initilization");
}

TEST_F(Press, ExpandingAllocatesNothing) {
  const auto stored = frame(one_literal(20000, 'Q'));
  mem.out.reserve(40000);
  mem.standard_error.reserve(100);
  mem.in = stored;
  const std::size_t before = allocations;
  for (int i = 0; i < 3; ++i) {
    mem.pos = 0;
    mem.out.clear();
    ASSERT_EQ(press(member(stored.size(), 20000)), 0);
  }
  EXPECT_EQ(allocations, before);
}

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
