// The installation pass over plans built by hand: disks of library files
// and plain files made here with diskpack's library writer, installed onto
// C: through the virtual machine, every file checked byte for byte with its
// date. Disk swaps, questions and faults are answered by key scripts.
#include "install/transfer/install.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "install/console/int24.h"
#include "install/core/core_testing.h"
#include "install/core/main.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/unpack/expand.h"
#include "pack/library.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/video.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing_support::slurp;

constexpr std::uint32_t kDate =
    (14u << 25) | (3u << 21) | (9u << 16) | (10u << 11) | (20u << 5) | 7u;

// Text that compresses, but not to nothing.
Bytes sample(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] =
        static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? 'a' + (x >> 8) % 26 : "the sound "[i % 10]);
  }
  return b;
}

class Pass : public core_testing::ScriptTest {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 3; ++i) fs::create_directories(disk(i));
    fs::create_directories(tmp_ / "c");
    vm::Profile p;
    p.drives = {testing_support::removable_drive(
                    'A', {disk(1).string(), disk(2).string(), disk(3).string(), ""}),
                testing_support::fixed_drive('C', tmp_ / "c")};
    p.current_drive = 'C';
    boot(p);
    rt::harderr(console::handler);
    observe_drives();
    project_.name_var->string_value = "Demo";
    project_.version_var->string_value = "1.0";
    project_.indrive->byte_value = 'A';
    project_.outdrive->byte_value = 'C';
    project_.subdir->string_value = "\\DEMO\\";
    project_.flags |= kVerifyFlag;
    get_mem();
    press_startup();
    reset_s_openin();
    reset_flushram();
    reset_copy();
    reset_newdisk();
    for (int i = 1; i <= 3; ++i) label(i, "Disk " + std::to_string(i));
  }
  void TearDown() override {
    free_mem();
    core_testing::ScriptTest::TearDown();
  }

  fs::path disk(int n) const { return tmp_ / ("disk" + std::to_string(n)); }
  fs::path out(const std::string& name) const { return tmp_ / "c" / "DEMO" / name; }
  void label(int n, const std::string& text) {
    std::ofstream(disk(n) / "DISK.ID", std::ios::binary) << "Demo\r\n1.0\r\n" << text << "\r\n";
  }
  static void write(const fs::path& p, const Bytes& data) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  static Bytes read(const fs::path& p) {
    const std::string s = slurp(p);
    return Bytes(s.begin(), s.end());
  }
  // The DOS date and time of a file, as DOS reads it.
  std::uint32_t dos_date(const fs::path& p) const {
    const std::string rel = fs::relative(p, tmp_.path()).string();
    const char drive = rel.rfind("c/", 0) == 0 ? 'C' : 'A';
    std::string dos_path = std::string(1, drive) + ":\\" + rel.substr(rel.find('/') + 1);
    for (char& c : dos_path) c = c == '/' ? '\\' : c;
    if (drive == 'A') dos_path = "A:\\" + p.filename().string();
    const auto h = dos::open(dos_path, dos::kOpenRead);
    if (!h.ok()) return 0;
    const std::uint32_t t = dos::get_ftime(h.value).value;
    dos::close(h.value);
    return t;
  }
  // The text on the screen now.
  static std::string visible() {
    std::string s;
    for (int r = 0; r < video::kRows; ++r) s += video::row_text(r) + "\n";
    return s;
  }

  // The plan.
  DiskRecord& add_disk(const std::string& text) {
    DiskRecord& d = disks_.emplace_back();
    d.label = text;
    DiskRecord** link = &project_.disks;
    while (*link != nullptr) link = &(*link)->next;
    *link = &d;
    return d;
  }
  static void chain(FileRecord*& head, FileRecord& r) {
    FileRecord** link = &head;
    while (*link != nullptr) link = &(*link)->next;
    *link = &r;
  }
  FileRecord& record(const std::string& name, std::uint8_t flags) {
    FileRecord& r = files_.emplace_back();
    r.name = name;
    r.out_name = name;
    r.flags = flags;
    r.overwrite = kOverwriteToken;
    return r;
  }
  FileRecord& add_plain(DiskRecord& d, const std::string& name, std::uint8_t flags = 0) {
    FileRecord& r = record(name, flags);
    chain(d.files, r);
    return r;
  }
  FileRecord& add_library(DiskRecord& d, const std::string& name) {
    FileRecord& r = record(name, kKindLibrary | kFileCrcKnown);
    r.out_name.clear();
    chain(d.files, r);
    return r;
  }
  FileRecord& add_member(FileRecord& lib, const std::string& name) {
    FileRecord& r = record(name, kKindMember | kFileCrcKnown);
    if (name.find_first_of("*?") != std::string::npos) {
      r.flags2 |= kFileWildcard;
      r.out_name.clear();
    }
    chain(lib.members, r);
    return r;
  }

  // Runs the pass with the keys given: the exit code, or -1 when it returned.
  int run(const std::string& keys_text = "") {
    keys(keys_text);
    return exit_code([&] { install(project_); });
  }
  bool shown_anywhere(const std::string& text) const {
    for (const auto& s : screens()) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::deque<DiskRecord> disks_;
  std::deque<FileRecord> files_;
};

pack::Member stored(const std::string& name, const Bytes& data) {
  return pack::stored_member(name, kDate, data);
}
pack::Member packed(const std::string& name, const Bytes& data) {
  const pack::Compressed c = pack::compress(data);
  return pack::compressed_member(name, kDate, c, 0, c.stream.size(), 0, true);
}
Bytes library(const std::vector<pack::Member>& members) {
  Bytes lib;
  for (const auto& m : members) pack::append_member(lib, m);
  return lib;
}

TEST_F(Pass, PlainFilesAndALibrary) {
  const Bytes big = sample(12000, 1), small = sample(300, 2), member1 = sample(7000, 3),
              member2 = sample(20000, 4), empty;
  write(disk(1) / "BIG.DAT", big);
  write(disk(1) / "SMALL.TXT", small);
  write(disk(1) / "EMPTY.TXT", empty);
  write(disk(1) / "DRV.RED", library({stored("ONE.SYS", member1), packed("TWO.EXE", member2)}));
  DiskRecord& d = add_disk("Disk 1");
  add_plain(d, "BIG.DAT");
  add_plain(d, "SMALL.TXT");
  add_plain(d, "EMPTY.TXT");
  FileRecord& lib = add_library(d, "DRV.RED");
  add_member(lib, "ONE.SYS");
  add_member(lib, "TWO.EXE").out_name = "BIN\\TWO.EXE";
  EXPECT_EQ(run(), -1) << screen();
  EXPECT_EQ(read(out("BIG.DAT")), big);
  EXPECT_EQ(read(out("SMALL.TXT")), small);
  EXPECT_TRUE(fs::exists(out("EMPTY.TXT")));
  EXPECT_EQ(fs::file_size(out("EMPTY.TXT")), 0u);
  EXPECT_EQ(read(out("ONE.SYS")), member1);
  EXPECT_EQ(read(out("BIN/TWO.EXE")), member2);
  EXPECT_EQ(dos_date(out("ONE.SYS")), kDate);
  EXPECT_EQ(dos_date(out("BIN/TWO.EXE")), kDate);
  EXPECT_EQ(dos_date(out("BIG.DAT")), dos_date(disk(1) / "BIG.DAT"));
  const std::string s = visible();
  EXPECT_NE(s.find("       Reading: A:\\BIG.DAT"), std::string::npos) << s;
  EXPECT_NE(s.find("Reading: Library File --> ONE.SYS"), std::string::npos) << s;
  EXPECT_NE(s.find("Decompressing: TWO.EXE"), std::string::npos) << s;
  EXPECT_NE(s.find("       Writing: C:\\DEMO\\ONE.SYS"), std::string::npos) << s;
  EXPECT_NE(s.find("        Making: BIN"), std::string::npos) << s;
  EXPECT_NE(s.find("     Verifying: C:\\DEMO\\BIN\\TWO.EXE"), std::string::npos) << s;
}

}  // namespace
