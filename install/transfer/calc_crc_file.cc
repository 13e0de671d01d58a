// calc_crc: the part of the CRC module that reads files, built into the
// installer only.
#include <vector>

#include "install/transfer/calc_crc.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_read.h"

namespace transfer {
namespace {

// The buffer when the installation's CRC buffer has been released (during
// the finishing block): as small as the run then works with.
constexpr std::size_t kSmallBlock = 512;

// A long stretch is read this much at a time, into a buffer of this module
// kept for the run: a read of the CRC buffer's 4096 bytes costs the host
// call more than the copy, and a verified file of megabytes is thousands
// of them.
constexpr std::size_t kLongBlock = 32768;

struct LongReads {
  std::vector<std::uint8_t> buffer;
};

LongReads& long_reads() {
  static LongReads r;
  return r;
}

// Fills `buf` from the file and runs the CRC over what came: false when the
// file ended early.
bool run_over(int handle, std::span<std::uint8_t> buf, std::uint16_t& crc) {
  const int got = smart_read(handle, buf, 1);
  if (got <= 0) return buf.empty();
  crc = updcrc(crc, buf.first(static_cast<std::size_t>(got)));
  return static_cast<std::size_t>(got) == buf.size();
}

}  // namespace

std::uint16_t calc_crc(int handle, std::int32_t length) {
  std::uint16_t crc = kCrcInit;
  if (length <= 0) return crc;
  std::vector<std::uint8_t> own;
  std::span<std::uint8_t> buf = staging().crc_buf;
  if (buf.empty()) {
    own.resize(kSmallBlock);
    buf = own;
  } else if (static_cast<std::uint32_t>(length) >= 4 * kLongBlock) {
    std::vector<std::uint8_t>& big = long_reads().buffer;
    if (big.empty()) big.resize(kLongBlock);
    buf = big;
  }
  const auto total = static_cast<std::uint32_t>(length);
  for (std::uint32_t blocks = total / buf.size(); blocks > 0; --blocks) {
    if (!run_over(handle, buf, crc)) return crc;
  }
  run_over(handle, buf.first(total % buf.size()), crc);  // 0 bytes after whole blocks
  return crc;
}

}  // namespace transfer
