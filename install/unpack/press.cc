#include "install/unpack/press.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "install/unpack/huf.h"
#include "install/unpack/io.h"

namespace unpack {
namespace {

constexpr std::size_t kSmallBuffer = 4096;
// Output to a handle is gathered this much at a time before it is written:
// a write per window cost more than the decoding.
constexpr std::size_t kOutputBatch = 8 * 8192;
// Seven blocks of 4096 bytes. Both sizes are whole multiples of the block length, as open_raw_in
// demands, so that a block and the CRC at its end arrive in the same read.
constexpr std::size_t kLargeBuffer = 0x7000;
// Keeps the bit reader fetching past a fragment that is not the last one.
constexpr std::uint32_t kFragmentSlack = 0x1001;

const ReportFn kTerror = [](const std::string& message) { ar_terror(message); };

// Decoding on a second thread. The worker decodes the member's windows into
// a ring of slots while this thread writes them out; everything the user or
// the machine sees stays on this thread and comes in the order decoding on
// one thread gives. This thread reads the raw input's blocks ahead into a
// queue, as far as a plain read within the fragment goes (the reads the
// refills would do, in their order, only sooner); the worker takes them
// from there and asks this thread for any other refill: a fragment's last
// block, and the next fragment (a disk change), which waits until every
// window decoded before it is written. An error, the decoder's or a
// block's, is reported here once the windows before it are written. Made
// once and kept for the next members, so that a member allocates nothing.
class Overlap {
 public:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kBlocks = 16;

  Overlap() : ring_(kSlots * kWindowSize), blocks_(kBlocks * kBlockLength) {}
  ~Overlap() {
    if (!thread_.joinable()) return;
    quit_.store(true, std::memory_order_release);
    cancel_.store(true, std::memory_order_release);
    to_worker_.bump();
    thread_.join();
  }
  Overlap(const Overlap&) = delete;
  Overlap& operator=(const Overlap&) = delete;

  void start(const PressHost& host) {
    if (thread_.joinable()) return;
    auto body = [this] { serve(); };
    thread_ = host.start_thread ? host.start_thread(body) : std::thread(body);
  }

  // Hands the member to the worker: `length` bytes in windows, the first
  // decoded over `window` as decoding here would. The raw input, open and
  // empty, reads into the queue's blocks from now on.
  void begin(std::uint32_t length, std::span<const std::uint8_t> window) {
    std::copy(window.begin(), window.end(), ring_.begin());
    raw_in_take(block(0), 0);
    current_ = 0;
    taken_.store(0, std::memory_order_relaxed);
    read_.store(1, std::memory_order_relaxed);
    ahead_stopped_ = ahead_failed_ = false;
    length_ = length;
    produced_.store(0, std::memory_order_relaxed);
    consumed_.store(0, std::memory_order_relaxed);
    refill_wanted_.store(false, std::memory_order_relaxed);
    refill_done_.store(false, std::memory_order_relaxed);
    cancel_.store(false, std::memory_order_relaxed);
    refill_in_order_ = false;
    failed_ = false;
    done_.store(false, std::memory_order_release);
    job_.fetch_add(1, std::memory_order_release);
    to_worker_.bump();
  }

  // Reads blocks into the queue while there is room and the reads are
  // plain; stops at the first that fails, which the worker meets in turn.
  void read_ahead() {
    for (;;) {
      const std::uint32_t n = read_.load(std::memory_order_relaxed);
      if (ahead_stopped_ || ahead_failed_ ||
          n - taken_.load(std::memory_order_acquire) >= kBlocks) {
        return;
      }
      Block& b = meta_[n % kBlocks];
      long fill = -1;
      b.failed = !held([&] { fill = raw_in_read_ahead(block(n)); });
      if (b.failed) {
        ahead_failed_ = true;
        ahead_message_ = held_message_;
      } else if (fill < 0) {
        ahead_stopped_ = true;  // until a refill here moves the input on
        return;
      }
      b.fill = b.failed ? 0 : static_cast<std::size_t>(fill);
      read_.store(n + 1, std::memory_order_release);
      to_worker_.bump();
    }
  }

  // What this thread does next, given that it writes `window` next; waits
  // until there is something. A refill that must wait for the writes comes
  // once the worker's windows before it are written.
  enum class Next { kWindow, kRefill, kFailed };
  Next next(std::uint32_t window) {
    for (;;) {
      const std::uint32_t seen = to_main_.seen();
      read_ahead();
      const bool written = produced_.load(std::memory_order_acquire) <= window;
      if (refill_wanted_.load(std::memory_order_acquire) && (!refill_in_order_ || written)) {
        refill_in_order_ = !written;  // not yet: asked again once they are
        return Next::kRefill;
      }
      if (!written) return Next::kWindow;
      // Every window decoded is written: the worker is at this one.
      if (done_.load(std::memory_order_acquire)) return Next::kFailed;
      to_main_.await(seen);
    }
  }

  std::span<const std::uint8_t> slot(std::uint32_t window) const {
    return std::span(ring_).subspan((window % kSlots) * kWindowSize, kWindowSize);
  }
  void release(std::uint32_t window) {
    consumed_.store(window + 1, std::memory_order_release);
    to_worker_.bump();
  }

  // Does the refill the worker asked for, or as much of it as may be done
  // before the windows decoded so far are written (refill_in_order_ set).
  // Its error is held for the worker, whose member then fails there.
  void refill() {
    int result = 0;
    if (read_.load(std::memory_order_relaxed) > taken_.load(std::memory_order_acquire) + 1) {
      result = kTakeQueue;  // a block came into the queue after the worker looked
    } else if (!held([&] { result = raw_in_more_here(!refill_in_order_); })) {
      result = kRefillFailed;
      message_ = held_message_;
    }
    if (result == kRawInNeedsFragment) return;  // refill_in_order_ is set
    ahead_stopped_ = false;
    refill_in_order_ = false;
    refill_wanted_.store(false, std::memory_order_relaxed);
    refill_result_ = result;
    refill_done_.store(true, std::memory_order_release);
    to_worker_.bump();
  }

  const std::string& failure() const { return message_; }

  // Stops the worker's member, wherever it is, and waits until it has.
  void finish() {
    cancel_.store(true, std::memory_order_release);
    to_worker_.bump();
    for (;;) {
      const std::uint32_t seen = to_main_.seen();
      if (done_.load(std::memory_order_acquire)) return;
      to_main_.await(seen);
    }
  }

 private:
  struct Cancelled {};
  static constexpr int kRefillFailed = -3;
  static constexpr int kTakeQueue = -4;

  // A count that moves on whenever its one waiter may go on. The waiter
  // looks for a while first: a wait here is mostly a few microseconds,
  // shorter than going to sleep and being woken.
  struct Signal {
    std::atomic<std::uint32_t> count{0};
    std::atomic<bool> sleeping{false};
    std::mutex mutex;
    std::condition_variable woken;

    std::uint32_t seen() const { return count.load(std::memory_order_acquire); }
    void bump() {
      count.fetch_add(1, std::memory_order_seq_cst);
      if (sleeping.load(std::memory_order_seq_cst)) {
        const std::lock_guard<std::mutex> lock(mutex);
        woken.notify_one();
      }
    }
    void await(std::uint32_t seen) {
      for (int i = 0; i < kLooks; ++i) {
        if (count.load(std::memory_order_acquire) != seen) return;
      }
      std::unique_lock<std::mutex> lock(mutex);
      sleeping.store(true, std::memory_order_seq_cst);
      while (count.load(std::memory_order_seq_cst) == seen) woken.wait(lock);
      sleeping.store(false, std::memory_order_relaxed);
    }
  };
  static constexpr int kLooks = 200000;

  // A block of the queue: its data bytes, or the read failed.
  struct Block {
    std::size_t fill = 0;
    bool failed = false;
  };

  std::span<std::uint8_t> block(std::uint32_t n) {
    return std::span(blocks_).subspan((n % kBlocks) * kBlockLength, kBlockLength);
  }

  // Runs a step of the raw input with its errors held rather than reported:
  // false when it failed (the message is in held_message_).
  template <class Step>
  bool held(Step step) {
    const ReportFn* const reporter = raw_state.error2;
    raw_state.error2 = &hold_;
    bool ok = true;
    try {
      step();
    } catch (const UnpackError&) {
      ok = false;
    }
    raw_state.error2 = reporter;
    return ok;
  }

  // Waits on the worker's side until `ready` holds; a stop ends the member.
  template <class Ready>
  void worker_wait(Ready ready) {
    for (;;) {
      const std::uint32_t seen = to_worker_.seen();
      if (cancel_.load(std::memory_order_acquire)) throw Cancelled{};
      if (ready()) return;
      to_worker_.await(seen);
    }
  }

  void serve() {
    std::uint32_t job = 0;
    for (;;) {
      for (;;) {
        const std::uint32_t seen = to_worker_.seen();
        if (quit_.load(std::memory_order_acquire)) return;
        if (job_.load(std::memory_order_acquire) != job) break;
        to_worker_.await(seen);
      }
      job = job_.load(std::memory_order_acquire);
      run();
      done_.store(true, std::memory_order_release);
      to_main_.bump();
    }
  }

  // The worker's refill: the next block of the queue, else this thread's.
  int refill_here() {
    for (;;) {
      const std::uint32_t next = current_ + 1;
      if (read_.load(std::memory_order_acquire) > next) {
        current_ = next;
        taken_.store(next, std::memory_order_release);
        to_main_.bump();  // room in the queue
        const Block& b = meta_[next % kBlocks];
        if (b.failed) {
          message_ = ahead_message_;
          throw UnpackError(message_);
        }
        const int c = raw_in_take(block(next), b.fill);
        if (c >= 0) return c;
        continue;  // a block of its CRC alone: read on
      }
      const int c = ask_refill();
      if (c != kTakeQueue) return c;
    }
  }

  int ask_refill() {
    refill_wanted_.store(true, std::memory_order_release);
    to_main_.bump();
    worker_wait([this] { return refill_done_.load(std::memory_order_acquire); });
    refill_done_.store(false, std::memory_order_relaxed);
    if (refill_result_ == kRefillFailed) throw UnpackError(message_);
    return refill_result_;
  }

  void run() {
    const RefillFn refill = [this] { return refill_here(); };
    set_raw_in_elsewhere(&refill);
    try {
      decode_start(&report_);
      std::uint32_t left = length_;
      for (std::uint32_t w = 0; left != 0; ++w) {
        worker_wait([&] { return w - consumed_.load(std::memory_order_acquire) < kSlots; });
        const std::size_t n = std::min<std::size_t>(left, kWindowSize);
        decode(n, std::span<std::uint8_t, kWindowSize>(ring_.data() + (w % kSlots) * kWindowSize,
                                                       kWindowSize));
        left -= static_cast<std::uint32_t>(n);
        produced_.store(w + 1, std::memory_order_release);
        to_main_.bump();
      }
    } catch (const Cancelled&) {
    } catch (const UnpackError&) {
      failed_ = true;  // the message is in message_
    }
    set_raw_in_elsewhere(nullptr);
  }

  std::vector<std::uint8_t> ring_;
  std::vector<std::uint8_t> blocks_;  // the raw input's queue
  std::array<Block, kBlocks> meta_{};
  std::thread thread_;
  std::uint32_t length_ = 0;
  std::atomic<std::uint32_t> job_{0};
  Signal to_worker_;  // moves on whenever the worker may go on
  Signal to_main_;    // moves on whenever this thread may
  std::atomic<std::uint32_t> produced_{0};  // windows decoded
  std::atomic<std::uint32_t> consumed_{0};  // windows written, their slots free
  std::atomic<std::uint32_t> read_{0};      // blocks of the queue read: all below it
  std::atomic<std::uint32_t> taken_{0};     // the block the worker reads now
  std::uint32_t current_ = 0;               // the worker's own copy of taken_
  std::atomic<bool> refill_wanted_{false};
  std::atomic<bool> refill_done_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> done_{true};
  int refill_result_ = 0;
  // This thread's own: the refill waits for the writes; reading ahead waits
  // for a refill, or has failed (with this message).
  bool refill_in_order_ = false;
  bool ahead_stopped_ = false;
  bool ahead_failed_ = false;
  std::string ahead_message_;
  std::string held_message_;
  bool failed_ = false;
  std::string message_;
  // Keeps the decoder's message for this thread to report; the decoder
  // then stops by throwing.
  const ReportFn report_ = [this](const std::string& message) { message_ = message; };
  const ReportFn hold_ = [this](const std::string& message) { held_message_ = message; };
};

struct Press {
  PressHost host;
  std::size_t in_size = 0;
  std::size_t second_size = 0;
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> in_buffer;
  std::vector<std::uint8_t> second_buffer;
  std::vector<std::uint8_t> out_batch;  // decoded, not yet written to the handle
  const ReportFn* ar_warning = nullptr;
  const ReportFn* ar_error = nullptr;
  int global_in_fh = -1;
  int global_out_fh = -1;
  std::uint32_t origsize = 0;
  unsigned spinner = 0;
  std::unique_ptr<Overlap> overlap;  // made for the first long member
};

Press state;

// Closes the raw input however the member ends.
struct RawGuard {
  // Runs on a thrown error too; were the layer left open, open_raw_in would refuse the next
  // member.
  ~RawGuard() { close_raw_in(); }
};

int initialise(const PressArgs& a) {
  if (a.bias == 0) {
    state.in_size = state.second_size = kSmallBuffer;
  } else if (a.bias == 50 || a.bias == 100) {
    state.in_size = state.second_size = kLargeBuffer;
  } else {
    fail(state.ar_error, "Out-of-range bias parameter to press()");
  }
  state.window.assign(kWindowSize, 0);
  if (a.flags & kPressDecompress) {
    state.in_buffer.assign(state.in_size, 0);
    state.out_batch.reserve(kOutputBatch);
    if (!state.overlap) state.overlap = std::make_unique<Overlap>();
  }
  if (a.flags & kPressSecondBuffer) state.second_buffer.assign(state.second_size, 0);
  return huf_allocate_memory() != 0 ? 1 : 0;
}

void terminate() {
  if (state.in_buffer.empty()) return;
  state.window = {};
  state.in_buffer = {};
  state.second_buffer = {};
  state.out_batch = {};
  state.overlap.reset();
  huf_free_memory();
  state.ar_warning = state.ar_error = nullptr;
}

// Writes what the batch holds; false when the handle took less.
bool flush_out() {
  std::vector<std::uint8_t>& batch = state.out_batch;
  if (batch.empty()) return true;
  const int n = state.host.write ? state.host.write(state.global_out_fh, batch) : -1;
  const bool ok = n == static_cast<int>(batch.size());
  // Cleared after a short write as well: the bytes are dropped, not tried again.
  batch.clear();
  return ok;
}

// Hands a window's output on: to the output function, or to the batch for
// the handle (its room set aside with the other buffers), written when it
// is full.
bool write_out(const PressArgs& a, std::span<const std::uint8_t> data) {
  if (a.output && *a.output) return (*a.output)(data) == static_cast<int>(data.size());
  std::vector<std::uint8_t>& batch = state.out_batch;
  // Eight full windows of 8192 bytes make up 65536, which still fits; the ninth finds no room and
  // has the batch written first.
  if (batch.size() + data.size() > kOutputBatch && !flush_out()) return false;
  batch.insert(batch.end(), data.begin(), data.end());
  return true;
}

[[noreturn]] void write_failed() {
  fail(state.ar_error, "Can't write output data during decompression phase");
}

// After a window is decoded: the user may stop, the window is written, the
// spinner moves. False: the user stopped.
bool window_done(const PressArgs& a, std::span<const std::uint8_t> data) {
  if (state.host.test_abort && state.host.test_abort()) {
    flush_out();  // what came before the stop is written, as it would have been
    return false;
  }
  if (!write_out(a, data)) write_failed();
  if (state.global_out_fh != state.host.standard_output_handle) show_status();
  state.origsize -= static_cast<std::uint32_t>(data.size());
  return true;
}

int expand_here(const PressArgs& a) {
  decode_start(state.ar_error);
  const auto window = std::span<std::uint8_t, kWindowSize>(state.window.data(), kWindowSize);
  while (state.origsize != 0) {
    const std::size_t n = std::min<std::size_t>(state.origsize, kWindowSize);
    decode(n, window);
    if (!window_done(a, window.first(n))) return 1;
  }
  return 0;
}

// Stops the worker's member however this thread leaves it.
struct OverlapGuard {
  Overlap& o;
  ~OverlapGuard() { o.finish(); }
};

// The worker, started on first use; false when the host has no thread to
// give, and the member is decoded here.
bool start_overlap() {
  try {
    state.overlap->start(state.host);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int expand_overlapped(const PressArgs& a) {
  Overlap& o = *state.overlap;
  o.begin(state.origsize, state.window);
  OverlapGuard guard{o};
  for (std::uint32_t w = 0; state.origsize != 0;) {
    switch (o.next(w)) {
      case Overlap::Next::kRefill:
        o.refill();
        continue;
      case Overlap::Next::kFailed:
        fail(state.ar_error, o.failure());
      case Overlap::Next::kWindow:
        break;
    }
    const std::size_t n = std::min<std::size_t>(state.origsize, kWindowSize);
    // The caller's window is left as decoding into it leaves it: the last
    // window's bytes over those of the one before.
    const bool near_end = state.origsize <= 2 * kWindowSize;
    const auto data = o.slot(w).first(n);
    if (!window_done(a, data)) return 1;
    if (near_end) std::copy(data.begin(), data.end(), state.window.begin());
    o.release(w++);
  }
  return 0;
}

int expand_loop(const PressArgs& a) {
  state.out_batch.clear();
  int result = 0;
  // The queue reads a block at a time: with a larger input buffer the
  // refills read more, and the member is decoded here.
  if (state.host.overlap_from != kNoOverlap && state.origsize >= state.host.overlap_from &&
      state.overlap &&
      state.in_buffer.size() == kBlockLength && start_overlap()) {
    result = expand_overlapped(a);
  } else {
    result = expand_here(a);
  }
  if (result == 0 && !flush_out()) write_failed();
  return result;
}

int expand(const PressArgs& a) {
  const bool have_input = a.input && *a.input;
  if (a.in_handle <= 0 && !have_input) fail(state.ar_error, "Invalid input handle/function argument");
  if (a.out_handle <= 0 && !(a.output && *a.output)) {
    fail(state.ar_error, "Invalid output handle/function argument");
  }
  if (!(a.flags & kPressDecompress)) {
    fail(state.ar_error, "Unrecgonized parameter passed to press()");
  }
  std::uint32_t stored = a.stored_length;
  std::uint16_t last = a.last_fragment;
  state.global_in_fh = -1;
  if (a.in_handle == -1) {
    (*a.input)(&state.global_in_fh, &stored, &state.origsize, &last);
    // The function's return value is not looked at; a handle still at -1 tells that there is no
    // fragment.
    if (state.global_in_fh <= 0) return 1;
  } else {
    state.global_in_fh = a.in_handle;
    state.origsize = a.uncompressed_length;
  }
  // With 10000 stored bytes in a fragment that is not the last, the total becomes 14097 while the
  // fragment length stays 10000. So 4097 are still expected when the fragment is used up, and
  // raw_in_more fetches the next one instead of reporting the end.
  bits.compsize = last ? stored : stored + kFragmentSlack;
  const ReadFn* read = &state.host.read;
  open_raw_in(state.global_in_fh, std::span(state.in_buffer), bits.compsize, stored,
              state.ar_error, state.ar_error, a.input, read);
  int result = 0;
  {
    RawGuard guard;
    state.global_out_fh = a.out_handle;
    result = expand_loop(a);
  }
  if (a.stored_result) *a.stored_result = bits.compsize;
  if (a.uncompressed_result) *a.uncompressed_result = state.origsize;
  return result == 1 ? 1 : 0;
}

}  // namespace

void set_press_host(PressHost host) { state.host = std::move(host); }

void set_press_overlap_from(std::uint32_t length) { state.host.overlap_from = length; }

int press(const PressArgs& a) {
  state.ar_warning = a.warning ? a.warning : &kTerror;
  state.ar_error = a.error ? a.error : &kTerror;
  // A terminating call without the other flags passes this check, so it may come when nothing is
  // set up.
  if (!(a.flags & kPressInit)) {
    if (((a.flags & kPressDecompress) && state.in_buffer.empty()) ||
        ((a.flags & kPressSecondBuffer) && state.second_buffer.empty())) {
      fail(state.ar_error, "Function press() called w/o proper initilization");
    }
  }
  if (a.flags & kPressInit) return initialise(a);
  if (a.flags & kPressTerminate) {
    terminate();
    return 0;
  }
  return expand(a);
}

void show_status() {
  static constexpr std::array<char, 4> kCycle = {'-', '\\', '|', '/'};
  // The backspace puts the cursor back on the character, so the next step overwrites it.
  const std::array<char, 2> text = {kCycle[state.spinner % 4], '\b'};
  ++state.spinner;
  if (state.host.standard_error) state.host.standard_error(std::string_view(text.data(), 2));
}

void ar_terror(const std::string& message) {
  if (state.host.standard_output) state.host.standard_output(message);
  // The message is out by now, since the exit function ends the program; the throw below keeps the
  // promise not to return when no such function is set.
  if (state.host.exit) state.host.exit(1);
  throw UnpackError(message);
}

}  // namespace unpack
