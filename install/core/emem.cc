/*
 * Gives out zero-filled blocks and typed records within a budget modelled on the machine's
 * conventional memory, and records each one in a hash table keyed by its address. Byte blocks come
 * through `allocate_bytes`, while records go straight to `enter_record`, which takes ownership and
 * counts the bytes; `free_block` undoes both. With a null caller, running out of room is reported
 * by the return value; with a name it prints a message, waits for a key and ends the run. The
 * table, the counts and the limit are shared by the whole program.
 */
#include "install/core/emem.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <forward_list>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

// The installer's own image, data and stack below the far heap.
constexpr std::uint32_t kProgramBytes = 110 * 1024;

struct Node {
  // For byte blocks this is the data's address, not the owner's, since callers hand back the data
  // pointer.
  const void* address;
  std::unique_ptr<emem_detail::Block> owner;
  std::size_t bytes;
};

struct Bytes : emem_detail::Block {
  std::unique_ptr<std::uint8_t[]> data;
};

struct EmemState {
  std::array<std::forward_list<Node>, kBuckets> table;
  std::size_t used = 0;
  std::size_t blocks = 0;
  std::optional<std::uint32_t> limit;
};

EmemState& state() {
  static EmemState s;
  return s;
}

// With 640 KB and a PSP segment of 0x1000 this gives 655360 - 65536 - 112640 = 477184 bytes. The
// sum is signed and 64 bits wide, so a machine that is too small gives 0 instead of wrapping
// round.
std::uint32_t heap_size() {
  if (state().limit) return *state().limit;
  const auto& p = vm::machine().profile;
  const std::int64_t top = static_cast<std::int64_t>(p.conventional_kb) * 1024;
  const std::int64_t size = top - static_cast<std::int64_t>(p.psp_segment) * 16 - kProgramBytes;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(size, 0));
}

void wait_key() {
  bios::Regs r;
  bios::int86(0x16, r);
}

// Ends the run after a fatal memory error, as the result file tells it.
[[noreturn]] void end_run(int code, const std::string& message) {
  result::end(result::Ending::kError, message);
  rt::exit(code);
}

[[noreturn]] void internal_error(const char* caller, const char* message) {
  auto& err = rt::err();
  err.puts("\nFATAL INTERNAL MEMORY ERROR\n");
  err.printf("%s\n", message);
  err.printf("Calling function: %s\n", caller);
  // No caller passes the block's data, so the line stays empty.
  err.puts("Data pointed to by this block (may include hi-bit on chars):\n");
  err.puts("\nPress any key to exit ...");
  err.flush();
  wait_key();
  end_run(1, message);
}

[[noreturn]] void memory_error(const char* name) {
  auto& err = rt::err();
  err.puts("Fatal Memory Error:\n");
  err.puts(name);
  err.flush();
  wait_key();
  end_run(1, std::string("Fatal Memory Error: ") + name);
}

[[noreturn]] void out_of_memory(const char* caller) {
  auto& err = rt::err();
  err.printf("FATAL ERROR: Out of memory in s_calloc, caller: %s\n", caller);
  err.puts("Press any key to continue ...");
  err.flush();
  wait_key();
  end_run(1, std::string("FATAL ERROR: Out of memory in s_calloc, caller: ") + caller);
}

// Finds the node of `address`: its bucket and the node before it.
struct Found {
  std::forward_list<Node>* bucket = nullptr;
  std::forward_list<Node>::iterator before;
  bool found = false;
};

// A forward_list can only erase the node after a given one, so the search keeps the node before
// the match, or before_begin for the first. `before` is of use for erasing only when `found` is
// set.
Found lookup(const void* address) {
  Found f;
  f.bucket = &state().table[emem_bucket(address)];
  f.before = f.bucket->before_begin();
  for (auto it = f.bucket->begin(); it != f.bucket->end(); ++it) {
    if (it->address == address) {
      f.found = true;
      return f;
    }
    f.before = it;
  }
  return f;
}

bool fits(std::size_t bytes) { return state().used + bytes <= heap_size(); }

}  // namespace

namespace emem_detail {

void* allocate_bytes(std::size_t count, std::size_t size, const char* caller) {
  // Dividing avoids an overflow in count * size, and the test for 0 avoids dividing by it. With
  // size 4 the quotient is 16383, so 16384 elements are refused. This ends the program even when
  // `caller` is null.
  if (size != 0 && count > kMaxBlock / size) {
    internal_error("s_calloc", "Internal memory error: Block too large to allocate");
  }
  const std::size_t bytes = count * size;
  auto owner = std::make_unique<Bytes>();
  // Both a full budget and a failed host allocation leave `data` null, so `enter_record` deals
  // with them in one place.
  if (fits(bytes)) {
    try {
      // A block of zero bytes still gets one byte, and so an address of its own to be recorded
      // under.
      owner->data = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes, 1));
    } catch (const std::bad_alloc&) {
    }
  }
  // The address must be read before the move, which leaves `owner` empty.
  void* address = owner->data.get();
  if (!enter_record(address, std::move(owner), bytes, caller)) return nullptr;
  return address;
}

bool enter_record(const void* address, std::unique_ptr<Block> owner, std::size_t bytes,
                  const char* caller) {
  // The budget is tested here as well because `ememnew` comes without a test of its own. On a soft
  // failure `owner` goes out of scope and destroys the block.
  if (address == nullptr || !fits(bytes)) {
    if (caller == nullptr) return false;
    out_of_memory(caller);
  }
  auto& bucket = state().table[emem_bucket(address)];
  try {
    bucket.push_front(Node{address, std::move(owner), bytes});
  } catch (const std::bad_alloc&) {
    memory_error("s_calloc:new_block");
  }
  state().used += bytes;
  ++state().blocks;
  ememcheck(address);
  return true;
}

void free_block(const void* address) {
  if (address == nullptr) {
    auto& err = rt::err();
    err.puts("Attempt to free unallocated memory\n");
    err.puts("Press any key to continue ...");
    err.flush();
    wait_key();
    end_run(255, "Attempt to free unallocated memory");
  }
  Found f = lookup(address);
  if (!f.found) {
    internal_error("i_mem_check", "Memory check failed, block not allocated by smart_calloc()");
  }
  auto node = std::next(f.before);
  // The size must be read before the erase, which destroys the node and the block with it.
  state().used -= node->bytes;
  --state().blocks;
  f.bucket->erase_after(f.before);
}

}  // namespace emem_detail

int ememperm(std::span<char>& p, std::string_view text) {
  // The extra byte is already zero and serves as the NUL. As a caller name is given, a failure
  // does not return here.
  ememcalloc(p, text.size() + 1, 1, "permanent");
  std::copy(text.begin(), text.end(), p.begin());
  return 0;
}

void ememcheck(const void* p) {
  if (p == nullptr) internal_error("i_mem_check", "Block checking called on a NULL pointer");
  if (!lookup(p).found) {
    internal_error("i_mem_check", "Memory check failed, block not allocated by smart_calloc()");
  }
}

int ememcallocminmax(std::span<std::uint8_t>& p, std::uint16_t min, std::uint16_t max,
                     std::uint16_t& size, const char* caller) {
  size = max;
  for (;;) {
    // The null caller keeps each attempt soft, so a smaller size can follow. With max 8000 and min
    // 1000 it tries 8000, 4000, 2000 and 1000, then gives up at 500.
    if (ememcalloc(p, 1, size, nullptr) == 0) return 0;
    size = static_cast<std::uint16_t>(size >> 1);
    if (size < min) {
      if (caller != nullptr) memory_error(caller);
      return 1;
    }
  }
}

// Pointers given out earlier are invalid after this. A limit set for a test stays in force.
void eheapfree() {
  for (auto& bucket : state().table) {
    while (!bucket.empty()) bucket.pop_front();
  }
  state().used = 0;
  state().blocks = 0;
}

std::uint32_t emem_heap_left() {
  const std::uint32_t size = heap_size();
  // A limit lowered after allocations can be below `used`, where the subtraction would wrap.
  return state().used >= size ? 0 : static_cast<std::uint32_t>(size - state().used);
}

void emem_set_heap_limit(std::optional<std::uint32_t> bytes) { state().limit = bytes; }

std::size_t emem_bucket(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const std::size_t b0 = a & 0xFF, b1 = (a >> 8) & 0xFF, b2 = (a >> 16) & 0xFF,
                    b3 = (a >> 24) & 0xFF;
  // For 0x00012345 the sum is 69 * 64 + 35 * 16 + 1 * 4 + 0 = 4980, which gives bucket 127.
  // Address bits above the low 32 are left out; that costs only collisions, since `lookup`
  // compares whole addresses.
  return (b0 * 64 + b1 * 16 + b2 * 4 + b3) % kBuckets;
}

std::size_t emem_blocks() { return state().blocks; }
