#include "pack/images.h"

#include <array>
#include <cctype>
#include <string_view>

#include "platform/mtools.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

struct Floppy {
  const char* format;      // mformat -f
  std::uint64_t capacity;  // bytes of its data area
};
// The data areas of the standard floppies, as mformat lays them out.
constexpr std::array<Floppy, 5> kFloppies = {
    {{"360", 362496}, {"720", 730112}, {"1200", 1213952}, {"1440", 1457664}, {"2880", 2931712}}};

void run(const std::vector<std::string>& argv, const fs::path& image) {
  const mtools::Output o = mtools::run(argv);
  if (!o.ok()) throw PackError(image.string() + ": " + argv[0] + " failed: " + o.reason());
}

}  // namespace

std::string image_format(const DiskFormat& format) {
  for (const Floppy& f : kFloppies) {
    if (format.capacity <= f.capacity) return f.format;
  }
  throw PackError("disk_size of " + std::to_string(format.capacity) +
                  " bytes: too large for a floppy image (at most 2.88M)");
}

std::string volume_label(const std::string& label) {
  constexpr std::string_view kAllowed = "!#$%&'()-@^_`{}~ ";
  std::string out;
  for (char c : label) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;
    const char up = static_cast<char>(std::toupper(u));
    if (std::isalnum(u) || kAllowed.find(up) != std::string_view::npos) out += up;
    if (out.size() == 11) break;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  const auto first = out.find_first_not_of(' ');
  return first == std::string::npos ? "" : out.substr(first);
}

void write_disk_images(const DiskSet& set, const fs::path& outdir) {
  const std::string format = image_format(set.format);
  for (std::size_t i = 0; i < set.disks.size(); ++i) {
    const Disk& d = set.disks[i];
    const std::string name = "DISK" + std::to_string(i + 1);
    const fs::path image = outdir / (name + ".IMG"), part = outdir / (name + ".IMG.part");
    std::error_code ec;
    fs::remove(part, ec);
    std::vector<std::string> mformat = {"mformat", "-C", "-f", format};
    if (const std::string label = volume_label(d.label); !label.empty()) {
      mformat.insert(mformat.end(), {"-v", label});
    }
    mformat.insert(mformat.end(), {"-i", part.string(), "::"});
    run(mformat, image);
    std::vector<std::string> mcopy = {"mcopy", "-m", "-i", part.string(),
                                      (outdir / name / "DISK.ID").string()};
    for (const DiskFile& f : d.files) mcopy.push_back((outdir / name / f.name).string());
    mcopy.push_back("::/");
    run(mcopy, image);
    // The finished image takes the place of a link or an older image.
    fs::rename(part, image, ec);
    if (ec) throw PackError(image.string() + ": cannot be written (" + ec.message() + ")");
  }
  // Images of an earlier run with more disks go.
  for (std::size_t i = set.disks.size() + 1;; ++i) {
    const fs::path old = outdir / ("DISK" + std::to_string(i) + ".IMG");
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(old, ec))) break;
    fs::remove(old, ec);
  }
}

}  // namespace pack
