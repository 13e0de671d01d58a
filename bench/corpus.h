// The benchmarks' corpus, made from this machine's own files: text (man
// pages, headers, documentation, scripts) and programs (binaries, shared
// libraries), about 20 MB of each.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pack/testutil.h"

namespace bench {

namespace fs = std::filesystem;
using pack::testing::Bytes;
using pack::testing::quote;
using pack::testing::read_file;
using pack::testing::run;

// A soft cap: it is tested before a file is added, so a corpus can reach just under 20 + 4 = 24
// MiB.
inline constexpr std::size_t kCorpus = 20u << 20;
inline constexpr std::size_t kMaxFile = 4u << 20;

struct Corpus {
  std::string name;
  std::vector<Bytes> files;
  std::size_t bytes = 0;
};

inline void add(Corpus& c, Bytes b) {
  // Empty files, files above 4 MiB and whatever comes after the cap are dropped silently, so
  // callers can offer each file they find.
  if (b.empty() || b.size() > kMaxFile || c.bytes >= kCorpus) return;
  c.bytes += b.size();
  c.files.push_back(std::move(b));
}

// Files below `root` whose names pass `take`, in a stable order.
inline std::vector<fs::path> files_below(const fs::path& root,
                                         const std::function<bool(const fs::path&)>& take) {
  std::vector<fs::path> out;
  // Errors come back here instead of as exceptions. A root that does not exist gives the end
  // iterator at once, and so an empty list.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Symbolic links are left out, so a library is not taken again under its other names.
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && take(it->path()))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline Corpus text_corpus(const fs::path& tmp) {
  Corpus c{"text", {}, 0};
  for (const auto& p :
       files_below("/usr/share/man", [](const fs::path& p) { return p.extension() == ".gz"; })) {
    // Man pages may fill about half of the corpus, which leaves room for the other kinds of text.
    if (c.bytes >= kCorpus / 2) break;
    const fs::path out = tmp / "man.txt";
    if (run("gzip -dc " + quote(p) + " > " + quote(out)) == 0) add(c, read_file(out));
  }
  for (const char* root :
       {"/usr/include", "/usr/share/doc", "/usr/share/perl5", "/usr/lib/python3"}) {
    for (const auto& p : files_below(root, [](const fs::path& p) {
           const auto e = p.extension();
           return e == ".h" || e == ".txt" || e == ".py" || e == ".pm" || e == ".md" ||
                  p.filename() == "copyright";
         })) {
      add(c, read_file(p));
    }
  }
  return c;
}

inline Corpus program_corpus() {
  Corpus c{"programs", {}, 0};
  for (const char* root : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
    for (const auto& p : files_below(root, [](const fs::path& p) {
           const std::string n = p.filename().string();
           // Takes what lies directly in /usr/bin, and elsewhere names that contain .so, which
           // covers versioned ones such as libx.so.1.
           return p.parent_path() == "/usr/bin" || n.find(".so") != std::string::npos;
         })) {
      add(c, read_file(p));
    }
  }
  return c;
}

}  // namespace bench
