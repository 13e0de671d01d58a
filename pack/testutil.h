// Helpers of the pack tests: a temporary folder, files, running programs,
// and sample data.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace pack::testing {

using Bytes = std::vector<std::uint8_t>;

// Each instance owns a fresh folder; the destructor deletes it with everything the test put
// inside.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "diskpack-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                           static_cast<std::streamsize>(b.size()));
}

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  Bytes out;
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and fails, yet gcount still holds its bytes: 70000 bytes
  // arrive as 65536, then 4464. A file that cannot be opened gives an empty result.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    out.insert(out.end(), buf.begin(), buf.begin() + in.gcount());
  }
  return out;
}

// Runs a shell command; its exit code and standard output.
inline int run(const std::string& command, std::string* out = nullptr) {
  // The redirect follows the command's own, so error output goes wherever the command sent its
  // standard output.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  // A program ended by a signal has no exit code and counts as -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_tool(const std::string& name) {
  return run("command -v " + name + " >/dev/null") == 0;
}

// Keeps spaces and $ from the shell; the path itself must hold no single quote.
inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Compressible sample: few words, often repeated. The same seed gives the same bytes in each run.
inline Bytes text(std::size_t n, unsigned seed) {
  static const char* words[] = {"the ", "window ", "decoder ", "of ", "a ", "disk ", "set\n",
                                "install ", "library ", "file ", "CRC ", "block ", "Sound",
                                "Blaster ", "IRQ ", "DMA ", "port\r\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    // 17 is the length of `words` and must change with it.
    const std::string w = words[rng() % 17];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

inline Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Program-like data: this test program's own bytes, repeated to n.
inline Bytes program_bytes(std::size_t n) {
  // Needs Linux's /proc; the bytes differ from build to build.
  const Bytes self = read_file("/proc/self/exe");
  Bytes out;
  while (out.size() < n) out.insert(out.end(), self.begin(), self.end());
  out.resize(n);
  return out;
}

}  // namespace pack::testing
