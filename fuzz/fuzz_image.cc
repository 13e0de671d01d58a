// Reads the input as a floppy image: its boot sector in process, then (when
// that passes) the check before a run and the unpacking into a folder,
// both through mtools children. Images are bounded by kMaxImage so that
// each input costs a few child processes on a small file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/image.h"

namespace {

constexpr std::size_t kMaxImage = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxImage) return -1;  // not kept in the corpus
  fuzz_support::fresh_folder();
  const std::string path = fuzz_support::put("DISK.IMG", fuzz_support::text(data, size)).string();
  image::Geometry g;
  if (!image::read_geometry(path, g).empty()) return 0;
  if (g.cluster_bytes() == 0 || g.total_sectors * g.bytes_per_sector > size) std::abort();
  if (!image::check(path).empty()) return 0;
  std::string error;
  auto mount = image::Mount::open(path, error);
  if (!mount) {
    if (error.empty()) std::abort();
    return 0;
  }
  mount->free_clusters();
  mount->room_for(1000, 0, 1000);
  if (!mount->write_back().empty()) std::abort();  // nothing changed: nothing to fail
  return 0;
}
