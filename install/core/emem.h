// The checked allocator: every lasting block of the installer comes from
// here, tagged with its caller's name. Blocks are recorded in a 211-bucket
// table so that a block can be checked, every block freed at exit, and a
// failed allocation end the run naming the caller. Not the plain host heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace emem_detail {

// Owner of one allocated block; the table destroys it when the block is freed.
struct Block {
  virtual ~Block() = default;
};

template <class T>
struct Record : Block {
  T value{};
};

// Allocates `bytes` zero-filled bytes (or, when `record` is given, takes the
// record) and enters the block at `address`. Returns the block's address, or
// null for a soft failure (no caller name). Ends the program otherwise.
void* allocate_bytes(std::size_t count, std::size_t size, const char* caller);
bool enter_record(const void* address, std::unique_ptr<Block> owner, std::size_t bytes,
                  const char* caller);
void free_block(const void* address);

}  // namespace emem_detail

inline constexpr std::size_t kBuckets = 211;
inline constexpr std::size_t kMaxBlock = 65534;  // count × size must stay below FFFFh

// Allocates count × size zero-filled bytes and points `p` at them (as many
// elements of T as fit). Returns 0; with a null caller a failure returns 1
// and leaves `p` untouched; with a caller name a failure ends the program.
template <class T>
requires std::is_trivially_copyable_v<T>
int ememcalloc(std::span<T>& p, std::size_t count, std::size_t size, const char* caller) {
  void* block = emem_detail::allocate_bytes(count, size, caller);
  if (block == nullptr) return 1;
  p = std::span<T>(static_cast<T*>(block), count * size / sizeof(T));
  return 0;
}

// Allocates one value-initialised record of type T (a variable, a plan
// record), owned by the allocator until `ememfree` or exit.
template <class T>
int ememnew(T*& p, const char* caller) {
  std::unique_ptr<emem_detail::Record<T>> owner;
  try {
    owner = std::make_unique<emem_detail::Record<T>>();
  } catch (const std::bad_alloc&) {
  }
  T* address = owner ? &owner->value : nullptr;
  if (!emem_detail::enter_record(address, std::move(owner), sizeof(T), caller)) return 1;
  p = address;
  return 0;
}

// Frees the block `p` points to and clears `p`. A null `p` ends the program
// with exit code 255; a block not allocated here is an internal error.
template <class T>
int ememfree(std::span<T>& p) {
  emem_detail::free_block(p.data());
  p = {};
  return 0;
}
template <class T>
int ememfree(T*& p) {
  emem_detail::free_block(p);
  p = nullptr;
  return 0;
}

// A permanent copy of `text` with its terminating NUL (caller "permanent").
int ememperm(std::span<char>& p, std::string_view text);

// Ends the program unless `p` is a block recorded here.
void ememcheck(const void* p);

// The largest block from `max` down to `min` bytes, halving after each
// failure; `size` receives the size obtained. Returns 0, or 1 when even
// `min` bytes cannot be had and no caller name was given.
int ememcallocminmax(std::span<std::uint8_t>& p, std::uint16_t min, std::uint16_t max,
                     std::uint16_t& size, const char* caller);

// Frees every recorded block (at exit).
void eheapfree();

// Bytes the far heap has left (the run time's "free far heap" query).
std::uint32_t emem_heap_left();
// For tests: a heap of this many bytes instead of the machine's own.
void emem_set_heap_limit(std::optional<std::uint32_t> bytes);
// The bucket of an address, and the number of blocks recorded.
std::size_t emem_bucket(const void* address);
std::size_t emem_blocks();
