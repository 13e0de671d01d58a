#include "pack/images.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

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

void run(const std::vector<std::string>& argv, const fs::path& image,
         const std::vector<std::string>& env = {}) {
  const mtools::Output o = mtools::run(argv, env);
  if (!o.ok()) throw PackError(image.string() + ": " + argv[0] + " failed: " + o.reason());
}

std::string dos_upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A host path mtools cannot take for a DOS drive ("c:/DISK1/..." would be
// drive C:): made absolute.
std::string host_path(const fs::path& p) { return fs::absolute(p).lexically_normal().string(); }

// The volume serial number, from what the disk holds (FNV-1a over its
// label, names and bytes, the bytes read back from its folder), so that
// the same disk gets the same number.
std::string serial_of(const std::string& label, const std::string& id, const Disk& d,
                      const fs::path& dir) {
  std::uint32_t h = 2166136261u;
  const auto mix = [&h](std::string_view bytes) {
    for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  };
  const auto end = [&h] { h = (h ^ 0xFF) * 16777619u; };  // so that pieces do not run together
  mix(label);
  end();
  mix(id);
  end();
  std::vector<char> chunk(1u << 16);
  for (const DiskFile& f : d.files) {
    mix(f.name);
    end();
    std::ifstream in(dir / f.name, std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      mix(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    if (in.bad()) throw PackError("cannot read " + (dir / f.name).string());
    end();
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", h);
  return hex;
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

void write_disk_images(const DiskSet& set, const fs::path& outdir, const Warn& warn) {
  const std::string format = image_format(set.format);
  // mformat dates the label with it; the files keep their own dates.
  const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=" + std::to_string(set.made)};
  for (std::size_t i = 0; i < set.disks.size(); ++i) {
    const Disk& d = set.disks[i];
    const std::string name = "DISK" + std::to_string(i + 1);
    const fs::path image = outdir / (name + ".IMG"), part = outdir / (name + ".IMG.part");
    std::error_code ec;
    fs::remove(part, ec);
    const std::string label = volume_label(d.label);
    if (label != dos_upper(d.label) && warn) {
      warn("disk " + std::to_string(i + 1) + "'s label \"" + d.label +
           "\" does not fit a volume label (11 characters of A-Z, 0-9 and a few signs): " +
           (label.empty() ? "the image has none" : "the image's reads \"" + label + "\""));
    }
    std::vector<std::string> mformat = {
        "mformat", "-C", "-f", format, "-N", serial_of(label, disk_id(set, d), d, outdir / name)};
    if (!label.empty()) mformat.insert(mformat.end(), {"-v", label});
    mformat.insert(mformat.end(), {"-i", host_path(part), "::"});
    run(mformat, image, env);
    std::vector<std::string> mcopy = {"mcopy", "-m", "-i", host_path(part),
                                      host_path(outdir / name / "DISK.ID")};
    for (const DiskFile& f : d.files) mcopy.push_back(host_path(outdir / name / f.name));
    mcopy.push_back("::/");
    run(mcopy, image, env);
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
