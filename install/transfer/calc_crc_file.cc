// calc_crc: the part of the CRC module that reads files, built into the
// installer only.
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "install/transfer/calc_crc.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_read.h"
#include "platform/dos.h"
#include "platform/runtime.h"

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

// A stretch this long is read in stripes side by side, one a processor up
// to kMaxStripes, each from a reader of its own and into a buffer of its
// own; their CRCs join into the one of the whole. Verifying a long file
// then takes a fraction of reading it through the handle.
constexpr std::uint32_t kStripedFrom = 1u << 20;
constexpr unsigned kMaxStripes = 4;
constexpr std::size_t kStripeBlock = 256u << 10;
constexpr std::uint64_t kStripeAlign = 64u << 10;

struct Stripe {
  std::uint64_t from = 0;
  std::uint64_t length = 0;
  std::uint16_t crc = 0;
  bool ok = false;
};

void run_stripe(const dos::PositionalReader& reader, Stripe& s) {
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kStripeBlock, s.length)));
  for (std::uint64_t done = 0; done < s.length;) {
    const auto piece = std::span(buf).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), s.length - done)));
    if (reader.read_at(s.from + done, piece) != static_cast<long>(piece.size())) return;
    s.crc = updcrc(s.crc, piece);
    done += piece.size();
  }
  s.ok = true;
}

// Joins the helpers however the stripes end.
struct Helpers {
  std::vector<std::thread> threads;
  ~Helpers() {
    for (std::thread& t : threads) t.join();
  }
};

// The CRC of the next `length` bytes as calc_crc reads them, the handle
// left where those reads leave it; none where the handle has no reader
// or a read fails, and the handle is then read as usual.
std::optional<std::uint16_t> striped_crc(int handle, std::uint32_t length) {
  const unsigned count = std::min(rt::usable_processors(), kMaxStripes);
  if (count < 2) return std::nullopt;
  const auto reader = dos::positional_reader(handle);
  if (!reader) return std::nullopt;
  const auto at = dos::seek(handle, 0, 1);
  if (at.error != 0) return std::nullopt;
  rt::end_if_signalled();  // as each read through the handle would
  // A file that ends early gives the CRC of the bytes there are.
  const std::uint64_t size = reader->size();
  const std::uint64_t n = size > at.value ? std::min<std::uint64_t>(length, size - at.value) : 0;
  std::vector<Stripe> stripes(count);
  const std::uint64_t each = (n / count + kStripeAlign - 1) / kStripeAlign * kStripeAlign;
  std::uint64_t from = at.value;
  for (Stripe& s : stripes) {
    s.from = from;
    s.length = std::min(each, at.value + n - from);
    from += s.length;
  }
  stripes.front().crc = kCrcInit;
  {
    Helpers helpers;
    for (std::size_t i = 1; i < stripes.size(); ++i) {
      try {
        helpers.threads.push_back(
            rt::quiet_thread([&reader, &s = stripes[i]] { run_stripe(*reader, s); }));
      } catch (const std::system_error&) {
        run_stripe(*reader, stripes[i]);  // no thread to be had: this one reads it
      }
    }
    run_stripe(*reader, stripes.front());
  }
  if (!std::all_of(stripes.begin(), stripes.end(), [](const Stripe& s) { return s.ok; })) {
    return std::nullopt;
  }
  std::uint16_t crc = stripes.front().crc;
  for (std::size_t i = 1; i < stripes.size(); ++i)
    crc = crc_join(crc, stripes[i].crc, stripes[i].length);
  if (dos::seek(handle, static_cast<std::int32_t>(at.value + n), 0).error != 0) return std::nullopt;
  rt::end_if_signalled();
  return crc;
}

}  // namespace

std::uint16_t calc_crc(int handle, std::int32_t length) {
  std::uint16_t crc = kCrcInit;
  if (length <= 0) return crc;
  if (static_cast<std::uint32_t>(length) >= kStripedFrom) {
    if (const auto striped = striped_crc(handle, static_cast<std::uint32_t>(length)))
      return *striped;
  }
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
