// diskpack: builds the distribution disk set of a product from a manifest,
// and lists, tests and extracts library files.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "install/transfer/libhdr.h"
#include "pack/diskset.h"
#include "pack/images.h"
#include "pack/manifest.h"
#include "pack/outfile.h"
#include "pack/reader.h"
#include "platform/build_info.h"

namespace {

namespace fs = std::filesystem;
using pack::PackError;

// One line on standard error that rewrites itself on a terminal.
void progress(const std::string& what) {
  static const bool tty = isatty(2);
  if (tty) {
    // The text is padded and cut to 70 columns, so a short one wipes all of a longer one before
    // it; the last carriage return lets other output start at the left edge.
    std::fprintf(stderr, "\r%-70.70s\r", what.c_str());
  } else {
    std::fprintf(stderr, "diskpack: %s\n", what.c_str());
  }
}

// Blanks the 70 columns that progress writes. The handlers in main call it too, since an exception
// from plan_disks skips the call in build.
void end_progress() {
  if (isatty(2)) std::fprintf(stderr, "\r%70s\r", "");
}

int build(const fs::path& manifest, const fs::path& outdir, const std::string& script,
          bool images) {
  const pack::Manifest m = pack::read_manifest(manifest);
  if (images) pack::image_format(m.format);  // a size no floppy has is refused first
  // Where the results go is checked before anything is compressed.
  pack::check_outdir(outdir);
  if (!script.empty()) pack::check_writable_file(script, "the script file");
  const pack::DiskSet set = pack::plan_disks(m, progress);
  end_progress();
  pack::write_disk_set(set, outdir);
  if (images) pack::write_disk_images(set, outdir);
  std::cout << pack::disk_table(set);
  if (!script.empty()) {
    std::ofstream out(script, std::ios::binary);
    out << pack::disk_script(set);
    if (!out) throw PackError("cannot write " + script);
  }
  return 0;
}

const char* method_name(unsigned method) {
  // Only the low byte picks the name, so 0x0100 is treated like 0; an unknown method shows as a
  // question mark and does not stop the listing.
  switch (method & 0xFF) {
    case transfer::kStored:
    case transfer::kStored9:
      return "stored";
    case transfer::kCompressed:
      return "lh5";
    default:
      return "?";
  }
}

// A bad library does not end the loop: its error is printed, the others are still listed, and the
// result is 1.
int list(const std::vector<fs::path>& paths) {
  int status = 0;
  for (const pack::LoadedFile& f : pack::load_libraries(paths)) {
    if (f.entries.empty()) {  // not read, or not a library
      std::printf("%s: %s\n", f.path.string().c_str(), f.error.c_str());
      status = 1;
      continue;
    }
    std::printf("%s:\n", f.path.string().c_str());
    std::printf("  %-12s %-19s %10s %10s %6s %-6s %4s %4s %4s %4s\n", "Name", "Date", "Size",
                "Stored", "Ratio", "Method", "Frag", "Last", "CRC", "SCRC");
    for (const pack::Entry& e : f.entries) {
      if (e.status != transfer::HeaderStatus::kOk) continue;
      const auto& h = e.header;
      // The stored size as a percentage of the original: 500 of 2000 bytes gives 25.0, and a value
      // above 100 means the member grew. An empty member would divide by zero and shows 0.
      const double ratio = h.size ? 100.0 * h.stored_size / h.size : 0.0;
      std::printf("  %-12s %-19s %10u %10u %5.1f%% %-6s %4u %4s %04X %04X\n", h.name.c_str(),
                  pack::format_dos_datetime(h.datetime).c_str(), h.size, h.stored_size, ratio,
                  method_name(h.method), h.fragment,
                  (h.flags & transfer::kLastFragment) ? "yes" : "no", h.crc, h.stored_crc);
    }
    if (!f.error.empty()) {
      std::printf("  %s\n", f.error.c_str());
      status = 1;
    }
  }
  return status;
}

// Tests (or with `dir`, extracts) every file of the libraries given.
int check(const std::vector<fs::path>& paths, const fs::path* dir) {
  if (dir) pack::make_folder(*dir, "the folder");
  int status = 0;
  const std::vector<pack::LoadedFile> files = pack::load_libraries(paths);
  for (const pack::LoadedFile& f : files) {
    if (!f.error.empty()) {
      std::printf("%s: %s\n", f.path.string().c_str(), f.error.c_str());
      status = 1;
    }
  }
  std::vector<std::uint8_t> data;
  for (const pack::Joined& j : pack::join_members(files)) {
    const transfer::SubFileHeader& h = j.parts.front()->header;
    std::string name = h.name;
    // A name without an extension may carry a trailing dot, as in "README.", which becomes
    // "README"; only one dot is taken off.
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::string verdict = pack::unpack_joined(j, &data);
    if (verdict.empty() && dir) {
      // Must come before the name is joined to the folder: the / operator drops the folder when
      // its right side is an absolute path, and the file would land elsewhere.
      if (!transfer::is_plain_member_name(name)) {
        verdict = "refused: the name is not a plain file name";
      } else {
        // A symbolic link standing at the name is replaced, never written through.
        try {
          // A negative time is raised to 0, the start of 1970.
          pack::replace_file(*dir / name, data,
                             std::max<std::int64_t>(pack::unix_time(h.datetime), 0));
        } catch (const PackError& e) {
          // A PackError becomes this file's verdict and the loop goes on with the next; other
          // exceptions end the run in main.
          verdict = e.what();
        }
      }
    }
    std::printf("%-12s %s\n", name.c_str(), verdict.empty() ? "OK" : verdict.c_str());
    if (!verdict.empty()) status = 1;
  }
  return status;
}

}  // namespace

// The exit code is 0 for success, 1 when a library or member failed or an exception ended the
// work, and 2 for a bad command line.
int main(int argc, char** argv) {
  CLI::App app{"diskpack: builds, lists, tests and extracts distribution disk sets"};
  // Exactly one subcommand must be given, so once build, list and test are ruled out the last
  // return can only be extract.
  app.require_subcommand(1);
  app.set_version_flag("--version", "diskpack (diskset) " + std::string(build_info::kVersion));

  fs::path manifest, outdir;
  std::string script;
  bool images = false;
  auto* b =
      app.add_subcommand("build", "Build the disk folders OUTDIR/DISK1, DISK2 ... from a manifest");
  b->add_option("MANIFEST", manifest, "The manifest (TOML)")->required();
  b->add_option("OUTDIR", outdir, "Where the disk folders go")->required();
  b->add_option("--script", script,
                "Also write the @DefineDisk blocks for INSTALL.DAT to this file");
  b->add_flag("--images", images, "Also write FAT12 floppy images OUTDIR/DISK1.IMG ... (mtools)");

  std::vector<fs::path> files;
  auto* l = app.add_subcommand("list", "List the members of library files");
  l->add_option("FILE", files, "Library or compressed files, disk folders or OUTDIR")->required();
  auto* t = app.add_subcommand("test", "Check every header, block and data CRC");
  t->add_option("FILE", files, "Library or compressed files, disk folders or OUTDIR")->required();
  fs::path dir;
  auto* x = app.add_subcommand("extract", "Extract the files, joining split files");
  x->add_option("FILE", files, "Library or compressed files, disk folders or OUTDIR")->required();
  x->add_option("-d,--dir", dir, "Folder to extract into")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is exit code 0; a bad command line is 2, as for the other programs.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // The handlers go from particular to general, since std::exception would catch the filesystem
  // and memory errors as well; each clears the progress line first and leads to the return of 1.
  try {
    if (b->parsed()) return build(manifest, outdir, script, images);
    if (l->parsed()) return list(files);
    if (t->parsed()) return check(files, nullptr);
    return check(files, &dir);
  } catch (const PackError& e) {
    end_progress();
    std::fprintf(stderr, "diskpack: %s\n", e.what());
  } catch (const fs::filesystem_error& e) {
    end_progress();
    std::fprintf(stderr, "diskpack: %s: %s\n", e.path1().string().c_str(),
                 e.code().message().c_str());
  } catch (const std::bad_alloc&) {
    end_progress();
    std::fprintf(stderr, "diskpack: out of memory\n");
  } catch (const std::exception&) {
    end_progress();
    std::fprintf(stderr, "diskpack: stopped by an unexpected failure\n");
  }
  return 1;
}
