// Raw input of compressed members: buffered reading of the stored bytes, the
// CRC check and removal at the end of every 4096-byte block, the end-of-data
// rule and the hand-over to the next fragment of a split file.
// It knows nothing of the stream's bits; the bit reader (io.h) sits on top.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace unpack {

inline constexpr std::size_t kBlockLength = 4096;  // 4094 data bytes and their CRC

// An error reporter. It must not return: the installer's one ends the run.
// Should one return all the same, the decoder stops by throwing UnpackError.
using ReportFn = std::function<void(const std::string& message)>;

// Reads from a handle as DOS does: the count read, or -1 on failure.
using ReadFn = std::function<int(int handle, std::span<std::uint8_t> buffer)>;

// The next-fragment hand-over: closes *handle, opens the next fragment at its
// data and stores its handle, stored length, uncompressed length and
// last-fragment flag. Returns 0, or 1 for a fragment it cannot use.
using NextFragmentFn = std::function<int(int* handle, std::uint32_t* stored,
                                         std::uint32_t* uncompressed, std::uint16_t* last)>;

struct UnpackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Calls the reporter with the message; throws UnpackError should it return.
[[noreturn]] void fail(const ReportFn* report, const std::string& message);

// The raw input layer's state; one instance. Declared here only so that
// raw_in() can be inlined into the bit reader.
struct RawIn {
  int handle = -1;
  std::span<std::uint8_t> buffer;
  std::size_t fill = 0;   // data bytes in the buffer after the CRCs were stripped
  std::size_t index = 0;  // next byte to hand out
  std::uint32_t total = 0;  // stored bytes that may still be read
  std::uint32_t total_copy = 0;
  std::uint32_t fragment_remaining = 0;
  std::uint32_t fragment_length = 0;
  bool embedded_crc = true;
  bool open = false;
  bool end_reported = false;
  // The caller's functions, used only while the layer is open; held by
  // address so that opening it for a member allocates nothing.
  const ReportFn* error1 = nullptr;
  const ReportFn* error2 = nullptr;
  const NextFragmentFn* next_fragment = nullptr;
  const ReadFn* read = nullptr;
};

extern RawIn raw_state;

// Returns 1 (after reporting "internal error: raw_in is already open") when
// open already, else 0. `buffer` must be a multiple of 4096 bytes long.
int open_raw_in(int handle, std::span<std::uint8_t> buffer, std::uint32_t total,
                std::uint32_t fragment_length, const ReportFn* error1,
                const ReportFn* error2, const NextFragmentFn* next_fragment, const ReadFn* read);

// Refills the buffer; its first byte, or -1 at the end of the data. On a
// thread that decodes for another (set_raw_in_elsewhere), asks that one.
int raw_in_more();

// The refill itself, on the thread that owns the input. With
// `may_change_fragment` false it stops where the next fragment would be
// opened (a disk change) and returns kRawInNeedsFragment; a later call goes
// on from there.
inline constexpr int kRawInNeedsFragment = -2;
int raw_in_more_here(bool may_change_fragment = true);

// Reads the next block ahead of need into `into` (one block long, as the
// buffer must be then: the refill reads as much) and gives its data bytes, or -1 when that is not a plain read within the
// fragment: the end of the data, or the fragment's last block, which is
// left to the refill so that nothing is read that it would not read.
// Errors are reported as the refill reports them.
long raw_in_read_ahead(std::span<std::uint8_t> into);
// Makes a block read ahead the buffer, with its data bytes: the first of
// them, or -1 when it has none.
int raw_in_take(std::span<std::uint8_t> block, std::size_t fill);

// Makes raw_in_more on the calling thread call `refill` instead (null: do
// it here again). The decoder's second thread sends its refills to the
// thread that owns the input, the machine and the screen this way.
using RefillFn = std::function<int()>;
void set_raw_in_elsewhere(const RefillFn* refill);

// The next data byte, 0..255, or -1 at the end of the data.
inline int raw_in() {
  RawIn& s = raw_state;
  if (s.index < s.fill) return s.buffer[s.index++];
  return raw_in_more();
}

// The stored length of the last fragment, told by the next-fragment function.
int update_raw_in(std::uint32_t length);

// Returns 1 when not open. Leaves the handle to its owner.
int close_raw_in();

}  // namespace unpack
