// Whole processes. A whole installation: a disk set of about 50 MB (text,
// programs, many small files, one file split across disks) built by
// diskpack and installed headless with verification on, against `lhasa x`
// of an archive of the same compressed data and `cp -r` of the plain files,
// in the same run; the best time of each and the installer's peak resident
// memory. Then one big text file (the text of the corpus joined): installed
// against libdeflate-gunzip of its `gzip -6`, `diskpack test` and `extract`
// against 7-zip on jlha's archive of it, `diskpack build` against jlha; and
// the peak memory of the installer and of diskpack on a file of 100 MB.
// Prints the table of every benchmark's goals.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/corpus.h"
#include "bench/goals.h"
#include "pack/lh5enc.h"
#include "pack/lzh.h"
#include "pack/testutil.h"

namespace {

namespace fs = std::filesystem;
using pack::testing::Bytes;
using pack::testing::quote;
using pack::testing::read_file;
using pack::testing::run;
using pack::testing::write_file;

constexpr std::size_t kPieceSize = 512u << 10;  // text files are joined into pieces this big
constexpr std::size_t kPartSize = 18u << 20;    // text, and programs
constexpr std::size_t kSmallFiles = 1500;       // of 1 to 5 KB
constexpr std::size_t kSplitSize = 8u << 20;    // the file split across disks
// Kept as text because it goes straight into the manifest and is never calculated with.
constexpr const char* kDiskSize = "5000000";
constexpr int kRounds = 3;

struct File {
  std::string name;  // a DOS 8.3 name
  Bytes data;
};

// Each of the three lists becomes one library on the disks; the split file goes in as a standalone
// compressed file. All data stays in memory for the byte comparison after the install.
struct Content {
  std::vector<File> text, programs, small;
  File split;
  std::size_t bytes() const {
    std::size_t n = split.data.size();
    for (const auto* part : {&text, &programs, &small}) {
      for (const File& f : *part) n += f.data.size();
    }
    return n;
  }
};

// Pads the number to at least four digits, so numbered("S", 42, "DAT") gives S0042.DAT. With a
// one-letter prefix the 8.3 form holds up to seven digits.
std::string numbered(const char* prefix, std::size_t n, const char* ext) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%04zu.%s", prefix, n, ext);
  return name;
}

// The content, from the corpus: text joined into pieces, programs as they
// are, small files cut from both, and the split file made of programs.
Content make_content(const bench::Corpus& text) {
  const bench::Corpus programs = bench::program_corpus();
  Content c;
  Bytes piece;
  for (const Bytes& f : text.files) {
    piece.insert(piece.end(), f.begin(), f.end());
    // A piece closes once it reaches the limit, so corpus files are never cut and a piece can run
    // past 512 KB by part of its last file. The exchange hands the piece over and leaves an empty
    // one for the next round.
    if (piece.size() >= kPieceSize)
      c.text.push_back({numbered("T", c.text.size(), "TXT"), std::exchange(piece, {})});
  }
  std::size_t program_bytes = 0;
  for (const Bytes& f : programs.files) {
    // Tested before a program is added, so the total can pass the limit by part of the last
    // program taken.
    if (program_bytes >= kPartSize) break;
    c.programs.push_back({numbered("P", c.programs.size(), "BIN"), f});
    program_bytes += f.size();
  }
  for (std::size_t i = 0; i < kSmallFiles; ++i) {
    // Odd numbers take from the programs and even ones from the text. The modulo wraps round, so a
    // corpus with fewer files than needed is used again; both must hold at least one file.
    const Bytes& from = (i % 2 ? programs : text).files[i % (i % 2 ? programs : text).files.size()];
    // The multiplier scatters the sizes over 1024 to 5119 bytes but gives the same ones on every
    // run: i = 1 gives 1024 + 2481 = 3505, i = 2 gives 1024 + 866 = 1890. A shorter source file
    // caps the size.
    const std::size_t size = std::min(from.size(), 1024 + (i * 2654435761u) % 4096);
    c.small.push_back(
        {numbered("S", i, "DAT"), Bytes(from.begin(), from.begin() + static_cast<long>(size))});
  }
  // Goes backwards from the last program, while the loop above starts at the first, so the two
  // share data only when the corpus is too small for both.
  for (auto it = programs.files.rbegin();
       it != programs.files.rend() && c.split.data.size() < kSplitSize; ++it) {
    c.split.data.insert(c.split.data.end(), it->begin(), it->end());
  }
  // Cuts off what the last program added beyond the limit. The min keeps resize from padding with
  // zeros when the corpus was too short.
  c.split.data.resize(std::min(c.split.data.size(), kSplitSize));
  c.split.name = "SPLIT.BIN";
  return c;
}

// Every name adds a trailing comma and the last one is turned into the closing bracket:
// ["src/T0000.TXT","src/T0001.TXT"]. This relies on the list holding at least one file.
std::string quoted_list(const std::vector<File>& files) {
  std::string s = "[";
  for (const File& f : files) s += "\"src/" + f.name + "\",";
  s.back() = ']';
  return s;
}

// Writes the sources and builds the disks; the @DefineDisk blocks.
std::string build_disks(const Content& c, const fs::path& dir, const fs::path& bin) {
  for (const auto* part : {&c.text, &c.programs, &c.small}) {
    for (const File& f : *part) write_file(dir / "src" / f.name, f.data);
  }
  write_file(dir / "src" / c.split.name, c.split.data);
  // The stream is a temporary, so the manifest is flushed and closed at the end of this statement,
  // before diskpack reads it.
  std::ofstream(dir / "diskset.toml")
      << "name = \"Bench\"\nversion = \"1.0\"\ndisk_size = " << kDiskSize
      << "\n[[disk]]\nlabel = \"Disk 1\"\n"
      << "compressed = [\"src/" << c.split.name << "\"]\n"
      << "[[disk.library]]\nname = \"TEXT.RED\"\nmembers = " << quoted_list(c.text)
      << "\n[[disk.library]]\nname = \"PROGS.RED\"\nmembers = " << quoted_list(c.programs)
      << "\n[[disk.library]]\nname = \"SMALL.RED\"\nmembers = " << quoted_list(c.small) << "\n";
  std::string out;
  // Without disks there is nothing to measure, so a failure here shows diskpack's output and ends
  // the whole program.
  if (run(quote(bin / "diskpack") + " build " + quote(dir / "diskset.toml") + " " +
              quote(dir / "disks") + " --script " + quote(dir / "blocks.txt"),
          &out) != 0) {
    std::printf("bench_install: diskpack failed:\n%s\n", out.c_str());
    std::exit(1);
  }
  const Bytes blocks = read_file(dir / "blocks.txt");
  return std::string(blocks.begin(), blocks.end());
}

// The defaults stand for a failed run: code -1 means that the program did not start, was killed by
// a signal or could not be measured.
struct Timed {
  double seconds = 0;
  int code = -1;
  long max_rss_kb = 0;
};

// Runs a program with its output thrown away; its time, exit code and peak
// resident memory. Called in a fresh copy of this program (`--run`), whose
// own memory is small: at exec the kernel counts the memory of the process
// that execs into the new program's peak, and this one holds the whole
// content.
Timed spawn_timed(char* const* argv) {
  // The clock starts before the spawn and is read after the wait, so starting and ending the
  // process count as part of its time.
  const auto t0 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Looks the program up in PATH when its name has no slash, which lets callers pass plain tool
  // names as well as full paths. Failure comes back as the return value.
  const int failed = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed != 0) return {};
  int status = 0;
  rusage usage{};
  // Gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would give the largest
  // of all children so far. Linux reports ru_maxrss in kilobytes.
  wait4(pid, &status, 0, &usage);
  Timed t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  t.max_rss_kb = usage.ru_maxrss;
  return t;
}

// Runs a program through `--run` in a fresh copy of this program.
Timed run_timed(const fs::path& self, const std::vector<std::string>& args) {
  std::string command = quote(self) + " --run";
  for (const std::string& a : args) command += " " + quote(a);
  std::string out;
  Timed t;
  // The helper prints one line of seconds, exit code and kilobytes, and itself ends with 0 even
  // when the measured program failed; that program's code is the second field.
  if (run(command, &out) != 0 ||
      std::sscanf(out.c_str(), "%lf %d %ld", &t.seconds, &t.code, &t.max_rss_kb) != 3) {
    // A fresh result and not t, since sscanf may have filled some of its fields before it stopped.
    return {};
  }
  return t;
}

bool same_files(const std::vector<File>& files, const fs::path& dir) {
  return std::all_of(files.begin(), files.end(),
                     [&](const File& f) { return read_file(dir / f.name) == f.data; });
}

// Odd, so that the median is a measured value: the sixth of the eleven sorted ones.
constexpr int kPairs = 11;

// Runs `ours` and `theirs` in turn, `prepare` before each run (not timed):
// the median of the wall-time ratios of the pairs, ours's peak memory, and
// whether every run ended with exit code 0.
struct Paired {
  // The median of the ratios, not the ratio of the two medians below. Pairs of 1/1, 2/4 and 6/5
  // seconds give ratios 1, 0.5 and 1.2 with median 1, while the medians 2 and 4 would give 0.5.
  double ratio = 0;
  double ours_s = 0;
  double theirs_s = 0;
  long ours_rss_kb = 0;
  bool ok = true;
};

// Taking turns exposes both programs to the same changes in machine load. The same `prepare`
// serves both, so it must clear what either of them leaves behind.
Paired paired(const fs::path& self, const std::vector<std::string>& ours,
              const std::vector<std::string>& theirs, const std::function<void()>& prepare) {
  std::vector<double> ratios, a, b;
  Paired p;
  for (int i = 0; i < kPairs; ++i) {
    prepare();
    const Timed x = run_timed(self, ours);
    prepare();
    const Timed y = run_timed(self, theirs);
    // A failed run does not stop the series and its time still enters the medians, so callers must
    // look at ok before trusting the ratio.
    p.ok = p.ok && x.code == 0 && y.code == 0;
    p.ours_rss_kb = std::max(p.ours_rss_kb, x.max_rss_kb);
    ratios.push_back(x.seconds / y.seconds);
    a.push_back(x.seconds);
    b.push_back(y.seconds);
  }
  // Takes its list by value, so sorting leaves the caller's order alone.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  p.ratio = median(ratios);
  p.ours_s = median(a);
  p.theirs_s = median(b);
  return p;
}

// With exec the program replaces the shell in the same process, so the wait reports the program's
// own time and memory. A redirection in the command still takes effect and overrides /dev/null.
std::vector<std::string> shell(const std::string& command) {
  return {"sh", "-c", "exec " + command};
}

// A disk set of one standalone compressed file: its manifest, the command
// that builds it, and INSTALL.DAT to install it with verification on.
void write_manifest(const fs::path& dir, const std::string& name) {
  // The disk size is well above the 100 MB file, so that the set fits on one disk; the install
  // command offers only DISK1.
  std::ofstream(dir / "diskset.toml")
      << "name = \"Big\"\nversion = \"1.0\"\ndisk_size = \"400000000\"\n[[disk]]\n"
      << "label = \"Disk 1\"\ncompressed = [\"src/" << name << "\"]\n";
}

// The --script file written here is what write_install_script reads, so a build must come before
// it.
std::vector<std::string> build_command(const fs::path& bin, const fs::path& dir) {
  return {(bin / "diskpack").string(), "build", (dir / "diskset.toml").string(),
          (dir / "disks").string(), "--script", (dir / "blocks.txt").string()};
}

void write_install_script(const fs::path& dir) {
  const Bytes blocks = read_file(dir / "blocks.txt");
  // Needs the DISK1 folder that the build makes, since an ofstream creates no folders. The escaped
  // backslashes end up as "\\BIG" in the file, and the installed file is then looked for under
  // c/BIG.
  std::ofstream(dir / "disks" / "DISK1" / "INSTALL.DAT", std::ios::binary)
      << "@DefineProject\r\n  @Name = \"Big\"\r\n  @Version = \"1.0\"\r\n  @OutDrive = C\r\n"
      << "  @Subdir = \"\\\\BIG\"\r\n  @Verify\r\n@EndProject\r\n"
      << std::string(blocks.begin(), blocks.end());
}

std::vector<std::string> install_command(const fs::path& bin, const fs::path& dir) {
  return {(bin / "diskset-install").string(), "--floppy", "A=" + (dir / "disks" / "DISK1").string(),
          "--drive", "C=" + (dir / "c").string()};
}

// Builds the set once, runs four paired comparisons on it, then empties `dir` and goes through the
// same steps with the 100 MB file, one run each. `dir` is deleted at the end, so it must be a
// folder of its own.
void big_file(const fs::path& self, const fs::path& bin, const fs::path& dir, const Bytes& big) {
  const std::string name = "BIG.TXT";
  write_file(dir / "src" / name, big);
  write_manifest(dir, name);
  // This build is not compared with anything: it makes the disks that install, test and extract
  // read. The timed builds write to another folder.
  const Timed first = run_timed(self, build_command(bin, dir));
  if (first.code != 0) {
    std::printf("bench_install: diskpack build of the big file failed\n");
    std::exit(1);
  }
  write_install_script(dir);
  run("gzip -6 -c " + quote(dir / "src" / name) + " > " + quote(dir / "big.gz"));
  // Run inside src so that jlha is given the bare file name.
  run("cd " + quote(dir / "src") + " && jlha c2q " + quote(dir / "jlha.lzh") + " " + name +
      " > /dev/null");
  std::size_t ours = 0, jlha = 0;
  const Bytes archive = read_file(dir / "jlha.lzh");
  // The size counts only if the archive parses and holds exactly one member; otherwise it stays 0,
  // which the reports below handle apart.
  if (const auto members = pack::read_lzh(archive); members && members->size() == 1)
    jlha = members->front().data.size();
  // Our stream: the member's stored size without its block CRCs.
  {
    std::string out;
    run(quote(bin / "diskpack") + " list " + quote(dir / "disks"), &out);
    unsigned long size = 0, stored = 0;
    // Finds the second place where the name occurs in the listing. If it does not occur at all,
    // npos + 1 wraps to 0 and the second search fails as well.
    const auto at = out.find(name, out.find(name) + 1);
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at + name.size(), " %*s %*s %lu %lu", &size, &stored) == 2) {
      // Takes off two bytes for each block of up to 4096 stored bytes, rounding the number of
      // blocks up: 10000 stored bytes make 3 blocks, which leaves 9994.
      ours = stored - 2 * ((stored + 4095) / 4096);
    }
  }
  const fs::path c = dir / "c";
  // Returns a function that empties a folder, with its own copy of the path. It can be handed over
  // as `prepare` or called on the spot with a second pair of brackets.
  const auto fresh = [](const fs::path& p) {
    return [p] {
      fs::remove_all(p);
      fs::create_directories(p);
    };
  };
  const Paired install = paired(
      self, install_command(bin, dir),
      {"libdeflate-gunzip", "-k", (dir / "gz" / "big.gz").string()}, [&] {
        fresh(c)();
        // libdeflate-gunzip writes its output beside the archive, so each run gets a new folder
        // holding only a copy of the archive.
        fs::remove_all(dir / "gz");
        fs::create_directories(dir / "gz");
        fs::copy_file(dir / "big.gz", dir / "gz" / "big.gz");
      });
  // Needed because `prepare` also ran before the last libdeflate-gunzip and emptied the install
  // folder.
  fresh(c)();  // once more, to check what it installs
  const bool installed =
      run_timed(self, install_command(bin, dir)).code == 0 && read_file(c / "BIG" / name) == big;
  const Paired test = paired(self, {(bin / "diskpack").string(), "test", (dir / "disks").string()},
                             {"7z", "t", (dir / "jlha.lzh").string()}, [] {});
  // Both sides write the file into x. The shell opens its redirection before 7z starts, so the
  // folder must already exist, which `fresh` sees to.
  const Paired extract = paired(
      self, {(bin / "diskpack").string(), "extract", (dir / "disks").string(), "-d", (dir / "x").string()},
      shell("7z x -so " + quote(dir / "jlha.lzh") + " > " + quote(dir / "x" / name)), fresh(dir / "x"));
  // Builds into `out` and not `disks`, so the set used by the other measurements stays as it is.
  const Paired build = paired(
      self, {(bin / "diskpack").string(), "build", (dir / "diskset.toml").string(), (dir / "out").string()},
      {"sh", "-c", "cd " + quote(dir / "src") + " && exec jlha c2q " + quote(dir / "out.lzh") + " " + name},
      [&] {
        fs::remove_all(dir / "out");
        fs::remove(dir / "out.lzh");
      });
  const double mb = static_cast<double>(big.size()) / 1e6;
  std::printf("\none file of %.1f MB of text, whole processes, paired (medians of %d pairs)\n", mb,
              kPairs);
  std::printf("  install %.3f s   libdeflate-gunzip %.3f s   ratio %.2f%s\n", install.ours_s,
              install.theirs_s, install.ratio,
              install.ok && installed ? "" : "   (A RUN FAILED OR THE FILE DIFFERS)");
  std::printf("  diskpack test %.3f s   7z t %.3f s   ratio %.2f\n", test.ours_s, test.theirs_s,
              test.ratio);
  std::printf("  diskpack extract %.3f s   7z x -so %.3f s   ratio %.2f\n", extract.ours_s,
              extract.theirs_s, extract.ratio);
  std::printf("  diskpack build %.3f s   jlha c %.3f s   ratio %.2f   size %zu / %zu = %.4f\n",
              build.ours_s, build.theirs_s, build.ratio, ours, jlha,
              jlha ? static_cast<double>(ours) / static_cast<double>(jlha) : 0.0);
  // The word FAILED is more than a note: Goal::holds looks for it in the row's text, so a failed
  // run misses its goal whatever the ratio.
  const auto flag = [](bool ok) { return ok ? "" : " (A RUN FAILED)"; };
  bench::add_goal({std::string("big file: install / libdeflate-gunzip") + flag(install.ok && installed),
                   install.ratio, "x", true, 1.0});
  bench::add_goal({std::string("big file: diskpack test / 7z t") + flag(test.ok), test.ratio, "x", true, 0.6});
  bench::add_goal({std::string("big file: diskpack extract / 7z x -so") + flag(extract.ok),
                   extract.ratio, "x", true, 0.6});
  bench::add_goal({std::string("big file: diskpack build / jlha c, wall") + flag(build.ok), build.ratio,
                   "x", true, 0.5});
  // Without a jlha size there is no ratio, and 99 is far above the limit, so the goal does not
  // hold.
  bench::add_goal({"big file: encoded size, ours / jlha",
                   jlha ? static_cast<double>(ours) / static_cast<double>(jlha) : 99, "x", true, 0.975});

  // Memory on a file of 100 MB: the text five times over, each copy with a
  // byte changed.
  fs::remove_all(dir);
  Bytes huge;
  for (int k = 0; k < 5; ++k) {
    huge.insert(huge.end(), big.begin(), big.end());
    // The changed byte moves back by 977 with each copy: the last byte for k = 0, the 1955th from
    // the end for k = 2.
    huge[huge.size() - 1 - 977 * k] ^= 0x20;
  }
  // Brings the file to exactly 100 MiB, cutting a longer text and filling a shorter one with
  // newlines.
  huge.resize(100u << 20, '\n');
  write_file(dir / "src" / name, huge);
  write_manifest(dir, name);
  const Timed built = run_timed(self, build_command(bin, dir));
  write_install_script(dir);
  fresh(c)();
  const Timed installed_huge = run_timed(self, install_command(bin, dir));
  // Compared before the install folder is removed; a difference marks the installer's memory goal
  // as failed, because a small peak means nothing if the file is wrong.
  const bool same = read_file(c / "BIG" / name) == huge;
  fs::remove_all(c);
  const Timed tested = run_timed(self, {(bin / "diskpack").string(), "test", (dir / "disks").string()});
  fresh(dir / "x")();
  const Timed extracted = run_timed(
      self, {(bin / "diskpack").string(), "extract", (dir / "disks").string(), "-d", (dir / "x").string()});
  const double cores = pack::usable_cores();
  const auto mib = [](const Timed& t) { return static_cast<double>(t.max_rss_kb) / 1024.0; };
  std::printf("  100 MB file: peak memory  install %.1f MB   diskpack build %.1f MB   test %.1f MB   "
              "extract %.1f MB\n",
              mib(installed_huge), mib(built), mib(tested), mib(extracted));
  // Grows with the cores that can be used: 4 cores allow 64 + 64 = 128 MB. The installer's limit
  // stays at 16 MB, far less than the file, so it cannot hold the file in memory.
  const double diskpack_limit = 64 + 16 * cores;
  bench::add_goal({std::string("100 MB file: installer's peak memory") +
                       flag(installed_huge.code == 0 && same),
                   mib(installed_huge), " MB", true, 16});
  bench::add_goal({std::string("100 MB file: diskpack build's peak memory") + flag(built.code == 0),
                   mib(built), " MB", true, diskpack_limit});
  bench::add_goal({std::string("100 MB file: diskpack test's peak memory") + flag(tested.code == 0),
                   mib(tested), " MB", true, diskpack_limit});
  bench::add_goal({std::string("100 MB file: diskpack extract's peak memory") + flag(extracted.code == 0),
                   mib(extracted), " MB", true, diskpack_limit});
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // The helper mode that run_timed starts. It comes before every check and all set-up so that this
  // process stays small when it spawns the program.
  if (argc > 2 && std::string(argv[1]) == "--run") {
    // argv ends with a null pointer, so its tail already has the form that posix_spawnp needs.
    const Timed t = spawn_timed(argv + 2);
    std::printf("%.6f %d %ld\n", t.seconds, t.code, t.max_rss_kb);
    return 0;
  }
  // Checked first, so that a missing tool shows up before the long building work.
  for (const char* tool : {"lhasa", "gzip", "cp", "7z", "jlha", "libdeflate-gunzip"}) {
    if (!pack::testing::have_tool(tool)) {
      std::printf("bench_install: %s is not installed\n", tool);
      return 1;
    }
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  // diskpack and diskset-install are expected in the same folder as this program.
  const fs::path bin = self.parent_path();
  unsetenv("DISKSET_STATE");  // the installer starts from its own machine
  pack::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  std::printf("bench_install: building the content and the disks...\n");
  std::fflush(stdout);
  const bench::Corpus text = bench::text_corpus(dir);
  const Content content = make_content(text);
  const std::string blocks = build_disks(content, dir, bin);
  // Counts DISK1, DISK2 and so on up to the first number that is missing.
  int disks = 0;
  while (fs::exists(dir / "disks" / ("DISK" + std::to_string(disks + 1)))) ++disks;
  std::size_t fragments = 0;
  // Each fragment is taken to have its own @File line in the blocks. Moving one character on after
  // a match keeps the search from finding it again.
  for (std::size_t at = 0;
       (at = blocks.find("@File " + content.split.name, at)) != std::string::npos; ++at)
    ++fragments;
  std::ofstream(dir / "disks" / "DISK1" / "INSTALL.DAT", std::ios::binary)
      << "@DefineProject\r\n  @Name = \"Bench\"\r\n  @Version = \"1.0\"\r\n  @OutDrive = C\r\n"
      << "  @Subdir = \"\\\\BENCH\"\r\n  @Verify\r\n@EndProject\r\n"
      << blocks;
  std::string media = "A=";
  for (int n = 1; n <= disks; ++n)
    media += (dir / "disks" / ("DISK" + std::to_string(n))).string() + ",";
  std::string keys;
  // One change fewer than there are disks, since the first is already in the drive: three disks
  // need two.
  for (int n = 1; n < disks; ++n) keys += "{swap A}x";

  // The same compressed data in one archive for lhasa.
  {
    // Pointers into `content`, which is const and outlives them. files, streams and entries share
    // one index, so the order must not change between the loops.
    std::vector<const File*> files;
    for (const auto* part : {&content.text, &content.programs, &content.small}) {
      for (const File& f : *part) files.push_back(&f);
    }
    files.push_back(&content.split);
    std::vector<Bytes> streams;
    std::vector<pack::LzhEntry> entries;
    for (const File* f : files) streams.push_back(pack::lh5_encode(f->data));
    for (std::size_t i = 0; i < files.size(); ++i)
      entries.push_back({files[i]->name, files[i]->data, streams[i]});
    write_file(dir / "all.lzh", pack::write_lzh(entries, 0x21A46C20));
  }

  // The three take turns, so that a busy machine slows them alike; each
  // keeps its best round.
  Timed install{1e9}, lhasa{1e9}, copy{1e9};
  long rss_kb = 0;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    // Every round installs into an empty folder, so no round finds files left by the one before.
    fs::remove_all(dir / "c");
    fs::create_directories(dir / "c");
    const Timed i = run_timed(self, {(bin / "diskset-install").string(), "--floppy", media,
                                     "--drive", "C=" + (dir / "c").string(), "--keys-text", keys});
    ok = ok && i.code == 0;
    rss_kb = std::max(rss_kb, i.max_rss_kb);
    // The best time starts at 1e9 seconds, so the first round replaces it. A failed run has
    // already cleared ok, which marks the final figure.
    if (i.seconds < install.seconds) install = i;
    fs::remove_all(dir / "x");
    fs::create_directories(dir / "x");
    const Timed l =
        run_timed(self, {"lhasa", "xqw=" + (dir / "x").string(), (dir / "all.lzh").string()});
    ok = ok && l.code == 0;
    if (l.seconds < lhasa.seconds) lhasa = l;
    // Removed and not created again: if the target existed, cp -r would put the copy in a src
    // folder inside it.
    fs::remove_all(dir / "cp");
    const Timed p = run_timed(self, {"cp", "-r", (dir / "src").string(), (dir / "cp").string()});
    ok = ok && p.code == 0;
    if (p.seconds < copy.seconds) copy = p;
  }
  const fs::path out = dir / "c" / "BENCH";
  // Checks what the last round left behind; the earlier rounds are judged by exit code alone.
  ok = ok && same_files(content.text, out) && same_files(content.programs, out) &&
       same_files(content.small, out) && read_file(out / content.split.name) == content.split.data;

  const double mb = static_cast<double>(content.bytes()) / 1e6;
  std::printf("\ninstall: %.1f MB in %zu files on %d disks, %s split in %zu fragments\n", mb,
              content.text.size() + content.programs.size() + content.small.size() + 1, disks,
              content.split.name.c_str(), fragments);
  std::printf(
      "  seconds  install %.2f   lhasa x %.2f   cp -r %.2f   install/lhasa %.2f   install/cp "
      "%.2f%s\n",
      install.seconds, lhasa.seconds, copy.seconds, install.seconds / lhasa.seconds,
      install.seconds / copy.seconds, ok ? "" : "   (A RUN FAILED OR THE FILES DIFFER)");
  std::printf("  peak resident memory of diskset-install %.1f MB\n",
              static_cast<double>(rss_kb) / 1024.0);
  // A failed run or a differing file puts FAILED in the text and 99 in the value, and either is
  // enough to miss the goal.
  bench::add_goal({std::string("install of the 50 MB set / lhasa x") + (ok ? "" : " (A RUN FAILED)"),
                   ok ? install.seconds / lhasa.seconds : 99, "x", true, 1.2});
  bench::add_goal({"installer's peak memory, 50 MB set", static_cast<double>(rss_kb) / 1024.0,
                   " MB", true, 16});
  // Makes room before the big-file part, which writes its own copies.
  fs::remove_all(dir / "c");
  fs::remove_all(dir / "x");
  fs::remove_all(dir / "cp");

  Bytes big;
  // Joins the whole text corpus, not the pieces made for the disk set.
  for (const Bytes& f : text.files) big.insert(big.end(), f.begin(), f.end());
  big_file(self, bin, dir / "big", big);
  // Reads back the shared file, so the table and the exit code also cover rows of benchmarks that
  // ran before. This program only appends, so the file must have been started afresh by the first
  // one.
  return bench::print_goals(bench::read_goals()) ? 0 : 1;
}
