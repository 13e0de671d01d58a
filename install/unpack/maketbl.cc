#include "install/unpack/maketbl.h"

#include <algorithm>
#include <cstring>

namespace unpack {

void make_table(std::span<const std::uint8_t> lengths, int table_bits,
                std::span<std::uint16_t> table, TreeLinks& tree, const ReportFn* error,
                bool with_lengths) {
  if (!lengths.empty() && *std::max_element(lengths.begin(), lengths.end()) > kMaxCodeLength) {
    fail(error, "internal error make_table");
  }
  // Counted in four rows, so that a run of equal lengths does not make each
  // count wait for the one before.
  std::array<std::array<unsigned, kMaxCodeLength + 1>, 4> rows{};
  for (std::size_t i = 0; i < lengths.size(); ++i) ++rows[i & 3][lengths[i]];
  std::array<unsigned, kMaxCodeLength + 1> count{};
  for (std::size_t k = 0; k < count.size(); ++k) {
    count[k] = rows[0][k] + rows[1][k] + rows[2][k] + rows[3][k];
  }

  // First code of each length, left-aligned in 16 bits; a complete code
  // wraps round to exactly 0 after the last length.
  std::array<unsigned, kMaxCodeLength + 2> start{};
  for (int k = 1; k <= kMaxCodeLength; ++k) {
    start[k + 1] = (start[k] + (count[k] << (kMaxCodeLength - k))) & 0xFFFF;
  }
  if (start[kMaxCodeLength + 1] != 0) fail(error, "Bad table");

  const int jut = kMaxCodeLength - table_bits;
  std::array<unsigned, kMaxCodeLength + 1> weight{};
  for (int k = 1; k <= kMaxCodeLength; ++k) {
    if (k <= table_bits) {
      start[k] >>= jut;
      weight[k] = 1u << (table_bits - k);
    } else {
      weight[k] = 1u << (kMaxCodeLength - k);
    }
  }

  const std::size_t table_size = std::size_t{1} << table_bits;
  const std::size_t first_long = start[table_bits + 1] >> jut;
  if (first_long != 0) {
    std::fill(table.begin() + static_cast<std::ptrdiff_t>(std::min(first_long, table_size)),
              table.begin() + static_cast<std::ptrdiff_t>(table_size), 0);
  }

  const auto n = static_cast<unsigned>(lengths.size());
  unsigned avail = n;
  const unsigned mask = 1u << (15 - table_bits);
  for (unsigned ch = 0; ch < n; ++ch) {
    const int len = lengths[ch];
    if (len == 0) continue;
    const unsigned k = start[len];
    const unsigned next = k + weight[len];
    if (len <= table_bits) {
      // A complete code never runs past the table; a degenerate one is cut.
      const auto entry = static_cast<std::uint16_t>(
          with_lengths ? ch << kEntryValueShift | static_cast<unsigned>(len) : ch);
      const std::size_t from = std::min<std::size_t>(k, table_size);
      const std::size_t to = std::min<std::size_t>(next, table_size);
      if (to - from >= 4 && from % 4 == 0 && to % 4 == 0) {
        // Codes of one length sit at multiples of their entry count: four
        // entries at a time.
        const std::uint64_t four = entry * 0x0001000100010001u;
        for (std::size_t i = from; i < to; i += 4) std::memcpy(&table[i], &four, 8);
      } else {
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(from),
                  table.begin() + static_cast<std::ptrdiff_t>(to), entry);
      }
    } else {
      // The table's entry names the first node (shifted as a symbol is,
      // with length 0, in a table with lengths); the links name the rest.
      std::uint16_t* p = &table[(k >> jut) & (table_size - 1)];
      unsigned shift = with_lengths ? kEntryValueShift : 0;
      unsigned bit = mask;
      for (int i = len - table_bits; i > 0; --i) {
        if (*p == 0) {
          if (avail >= kTreeSize) fail(error, "Bad table");
          tree.left[avail] = tree.right[avail] = 0;
          *p = static_cast<std::uint16_t>(avail++ << shift);
        }
        const auto node = std::min<unsigned>(*p >> shift, kTreeSize - 1);
        p = (k & bit) ? &tree.right[node] : &tree.left[node];
        bit >>= 1;
        shift = 0;
      }
      *p = static_cast<std::uint16_t>(ch);
    }
    start[len] = next;
  }
}

}  // namespace unpack
