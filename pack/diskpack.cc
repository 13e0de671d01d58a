// diskpack: builds the distribution disk set of a product from a manifest,
// and lists, tests and extracts library files.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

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

// The installer beside this program (as built and as installed), else the
// one on PATH.
std::string sibling_installer() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "diskset-install";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "diskset-install";
}

// Runs `diskset-install --check` on the disks just written, in OUTDIR, and
// gives its exit code and what it printed.
int run_checker(const fs::path& outdir, std::size_t disks, std::string* output) {
  std::string floppy = "A=";
  for (std::size_t i = 1; i <= disks; ++i) floppy += (i > 1 ? ",DISK" : "DISK") + std::to_string(i);
  const std::string program = sibling_installer();
  std::vector<std::string> words = {program, "--check", "--floppy", floppy};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw PackError("cannot check the disk set: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, outdir.c_str());
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw PackError("cannot check the disk set: " + program + " cannot be run (--no-check skips the check)");
  }
  char block[4096];
  for (ssize_t n; (n = ::read(out[0], block, sizeof block)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output->append(block, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The checker's lines with the manifest's names: the script's own source
// file for "INSTALL.DAT:", and after a line that names a file of the set,
// the source it was made from.
std::string with_sources(const std::string& output, const pack::Manifest& m,
                         const fs::path& script) {
  std::map<std::string, std::string> sources;
  for (const auto& d : m.disks) {
    for (const auto* list : {&d.files, &d.compressed}) {
      for (const auto& f : *list) sources[f.name] = f.path.string();
    }
    for (const auto& l : d.libraries) {
      for (const auto* list : {&l.members, &l.stored}) {
        for (const auto& f : *list) sources[f.name] = f.path.string();
      }
    }
  }
  std::string out;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("INSTALL.DAT:", 0) == 0) line = script.string() + line.substr(11);
    for (std::size_t q = line.find('"'); q != std::string::npos;) {
      const std::size_t close = line.find('"', q + 1);
      if (close == std::string::npos) break;
      const auto found = sources.find(line.substr(q + 1, close - q - 1));
      if (found != sources.end() && found->first != "INSTALL.DAT") {
        line += " (made from " + found->second + ")";
        break;
      }
      q = line.find('"', close + 1);
    }
    out += line + "\n";
  }
  return out;
}

// The set just written is checked as the installer will read it; a set
// whose script has an error is taken away again, so that no disk of it
// reaches anyone. A set without INSTALL.DAT on its first disk has no
// script to check.
void check_set(const pack::Manifest& m, const pack::DiskSet& set, const fs::path& outdir,
               bool images) {
  const auto script = std::find_if(m.disks.front().files.begin(), m.disks.front().files.end(),
                                   [](const pack::Source& s) { return s.name == "INSTALL.DAT"; });
  if (script == m.disks.front().files.end()) return;
  std::string output;
  const int code = run_checker(outdir, set.disks.size(), &output);
  if (code == 0) return;
  std::fputs(with_sources(output, m, script->path).c_str(), stderr);
  std::error_code ec;
  for (std::size_t i = 1; i <= set.disks.size(); ++i) {
    fs::remove_all(outdir / ("DISK" + std::to_string(i)), ec);
    if (images) fs::remove(outdir / ("DISK" + std::to_string(i) + ".IMG"), ec);
  }
  throw PackError(code == 1 ? "the script has errors: no disk was kept"
                            : "the check of the disk set failed (exit " + std::to_string(code) +
                                  "): no disk was kept");
}

int build(const fs::path& manifest, const fs::path& outdir, const std::string& script,
          bool images, bool check) {
  const pack::Manifest m = pack::read_manifest(manifest);
  if (images) pack::image_format(m.format);  // a size no floppy has is refused first
  // Where the results go is checked before anything is compressed.
  pack::check_outdir(outdir);
  if (!script.empty()) pack::check_writable_file(script, "the script file");
  const pack::DiskSet set = pack::plan_disks(m, outdir, progress);
  end_progress();
  pack::write_disk_set(set, outdir);
  const auto warn = [](const std::string& what) {
    std::fprintf(stderr, "diskpack: warning: %s\n", what.c_str());
  };
  for (const std::string& note : set.notes) warn(note);
  if (images) pack::write_disk_images(set, outdir, warn);
  if (check && !m.disks.empty()) check_set(m, set, outdir, images);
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

// A member name as it may be printed: a library is anyone's file, and a
// control character in a name (an escape sequence) must not reach the
// terminal. Such bytes are shown as \xNN.
std::string shown(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F && c != '\\') {
      out += c;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", u);
    out += hex;
  }
  return out;
}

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
      const double ratio = h.size ? 100.0 * h.stored_size / h.size : 0.0;
      std::printf("  %-12s %-19s %10u %10u %5.1f%% %-6s %4u %4s %04X %04X\n", shown(h.name).c_str(),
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
  for (const pack::Joined& j : pack::join_members(files)) {
    const transfer::SubFileHeader& h = j.header();
    std::string name = h.name;
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::string verdict;
    if (!dir || !transfer::is_plain_member_name(name)) {
      verdict = pack::unpack_joined(j, [](std::span<const std::uint8_t>) {});
      if (verdict.empty() && dir) verdict = "refused: the name is not a plain file name";
    } else {
      // Written under a new name and renamed into place once it is known
      // good: a symbolic link standing at the name is replaced, never
      // written through, and a bad file leaves nothing behind.
      try {
        pack::NewFile out(*dir / name);
        verdict = pack::unpack_joined(j, [&](std::span<const std::uint8_t> d) { out.write(d); });
        if (verdict.empty()) out.commit(std::max<std::int64_t>(pack::unix_time(h.datetime), 0));
      } catch (const PackError& e) {
        verdict = e.what();
      }
    }
    std::printf("%-12s %s\n", shown(name).c_str(), verdict.empty() ? "OK" : verdict.c_str());
    if (!verdict.empty()) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"diskpack: builds, lists, tests and extracts distribution disk sets"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "diskpack (diskset) " + std::string(build_info::kVersion));

  fs::path manifest, outdir;
  std::string script;
  bool images = false, no_check = false;
  auto* b =
      app.add_subcommand("build", "Build the disk folders OUTDIR/DISK1, DISK2 ... from a manifest");
  b->add_option("MANIFEST", manifest, "The manifest (TOML)")->required();
  b->add_option("OUTDIR", outdir, "Where the disk folders go")->required();
  b->add_option("--script", script,
                "Also write the @DefineDisk blocks for INSTALL.DAT to this file");
  b->add_flag("--images", images, "Also write FAT12 floppy images OUTDIR/DISK1.IMG ... (mtools)");
  b->add_flag("--no-check", no_check,
              "Do not check the set's INSTALL.DAT against its disks (diskset-install --check)");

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
  try {
    if (b->parsed()) return build(manifest, outdir, script, images, !no_check);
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
