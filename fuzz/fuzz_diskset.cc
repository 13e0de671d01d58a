// Reads the input as a whole disk set: the pieces between kSplit marks are
// the library files of OUTDIR/DISK1, DISK2 ... (each disk folder with its
// DISK.ID), loaded, joined across disks and unpacked as `diskpack test`
// and `extract` do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/reader.h"

namespace {

constexpr std::string_view kSplit = "%%DISK%%";
constexpr int kMaxDisks = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz_support::text(data, size);
  const auto root = fuzz_support::fresh_folder() / "C";
  std::size_t at = 0;
  for (int disk = 1; disk <= kMaxDisks && at <= in.size(); ++disk) {
    const std::size_t end = std::min(in.find(kSplit, at), in.size());
    const std::string dir = "DISK" + std::to_string(disk) + "/";
    fuzz_support::put(dir + "DISK.ID", "Disk " + std::to_string(disk) + "\r\n");
    fuzz_support::put(dir + "SET" + std::to_string(disk) + ".LIB", in.substr(at, end - at));
    at = end + kSplit.size();
  }
  const auto files = pack::load_libraries({root});
  for (const pack::Joined& j : pack::join_members(files)) {
    if (!j.problem.empty()) continue;
    pack::unpack_joined(j, [](std::span<const std::uint8_t>) {});
  }
  return 0;
}
