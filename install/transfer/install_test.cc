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
#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/program/main.h"
#include "install/script/immediate.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/unpack/expand.h"
#include "install/unpack/press.h"
#include "pack/library.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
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
    for (const char* dir : {"c", "out1", "out2"}) fs::create_directories(tmp_ / dir);
    vm::Profile p;
    // A: the distribution disks and an empty slot; B: two output floppies.
    p.drives = {
        testing_support::removable_drive(
            'A', {disk(1).string(), disk(2).string(), disk(3).string(), ""}),
        testing_support::removable_drive('B', {(tmp_ / "out1").string(), (tmp_ / "out2").string()}),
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
    if (staging().iobuf.empty()) {  // the last run ended, releasing them
      get_mem();
      press_startup();
    }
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
  std::deque<OutputDisk> out_disks_;
};

pack::Member stored(const std::string& name, const Bytes& data) {
  return pack::stored_member(name, kDate, data);
}
pack::Member packed(const std::string& name, const Bytes& data) {
  const pack::Compressed c = pack::compress(data);
  return pack::compressed_member(name, kDate, c, 0, c.stream.size(), 0, true);
}
// The fragments of `data` compressed and cut into `pieces` parts; fragment
// numbers `numbers` (1, 2, 3 ... when not given).
std::vector<pack::Member> fragments(const std::string& name, const Bytes& data, int pieces,
                                    std::vector<std::uint16_t> numbers = {}) {
  const pack::Compressed c = pack::compress(data);
  std::vector<pack::Member> out;
  for (int i = 0; i < pieces; ++i) {
    const std::size_t begin = c.stream.size() * i / pieces,
                      end = c.stream.size() * (i + 1) / pieces;
    const auto number = numbers.empty() ? static_cast<std::uint16_t>(i + 1) : numbers[i];
    out.push_back(pack::compressed_member(name, kDate, c, begin, end, number, i + 1 == pieces));
  }
  return out;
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

TEST_F(Pass, WildcardEntriesTakeTheLibrarysOrder) {
  const Bytes b = sample(100, 1), a = sample(200, 2), c = sample(5000, 3), r = sample(50, 4);
  write(disk(1) / "LIB.RED", library({packed("B.SYS", b), stored("A.TXT", a), stored("C.SYS", c),
                                      stored("README.", r)}));
  DiskRecord& d = add_disk("Disk 1");
  FileRecord& lib = add_library(d, "LIB.RED");
  add_member(lib, "*.XYZ");
  add_member(lib, "*.SYS").out_name = "\\DRV\\";
  add_member(lib, "??.TXT");
  add_member(lib, "README");
  EXPECT_EQ(run(), -1) << screen();
  std::vector<std::string> names;
  for (const FileRecord* m = lib.members; m != nullptr; m = m->next) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.SYS", "C.SYS", "README"}));
  EXPECT_EQ(read(out("DRV/B.SYS")), b);
  EXPECT_EQ(read(out("DRV/C.SYS")), c);
  EXPECT_EQ(read(out("README")), r);
  EXPECT_FALSE(fs::exists(out("A.TXT")));  // "??" stands for two characters only
}

// A member name from a library never leads out of the chosen folder, nor
// to a device: the stored name, and the name the message shows.
struct RefusedMember {
  const char* stored;
  const char* shown;
};
void PrintTo(const RefusedMember& m, std::ostream* os) { *os << m.stored; }

class PassRefusesMember : public Pass, public ::testing::WithParamInterface<RefusedMember> {};

TEST_P(PassRefusesMember, BeforeAnythingIsWritten) {
  write(disk(1) / "LIB.RED",
        library({stored("GOOD.TXT", sample(10, 1)), stored(GetParam().stored, sample(10, 2))}));
  DiskRecord& d = add_disk("Disk 1");
  add_member(add_library(d, "LIB.RED"), "*.*");
  EXPECT_EQ(run("{Esc}"), 1);
  EXPECT_NE(shown().find("Library member name is not a plain file name"), std::string::npos)
      << shown();
  EXPECT_NE(shown().find(std::string("File: ") + GetParam().shown + "\n"), std::string::npos)
      << shown();
  EXPECT_FALSE(fs::exists(tmp_ / "c" / "AUTOEX.BAT"));
  EXPECT_FALSE(fs::exists(out("GOOD.TXT")));  // refused before anything was written
  for (const auto& e : fs::recursive_directory_iterator(tmp_ / "c")) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();  // no temporary file either
  }
}

INSTANTIATE_TEST_SUITE_P(Pass, PassRefusesMember,
                         ::testing::Values(RefusedMember{"..\\AUTOEX.BAT", "..\\AUTOEX.BAT"},
                                           RefusedMember{"CON", "CON"},
                                           RefusedMember{"NUL.TXT", "NUL.TXT"},
                                           RefusedMember{"lpt1.", "lpt1"},
                                           RefusedMember{"CLOCK$.X", "CLOCK$.X"}));

TEST_F(Pass, MemberMissingFromItsLibraryIsFatal) {
  write(disk(1) / "LIB.RED", library({stored("ONE.TXT", sample(10, 1))}));
  DiskRecord& d = add_disk("Disk 1");
  FileRecord& lib = add_library(d, "LIB.RED");
  add_member(lib, "ONE.TXT");
  add_member(lib, "TWO.TXT");
  EXPECT_EQ(run("{Esc}"), 1);
  EXPECT_EQ(shown(),
            "File expected but not found in library\nFile: TWO.TXT\nLibrary : A:\\LIB.RED\n");
}

// A compressed file split over three disks, with files before its first
// fragment and after its last.
TEST_F(Pass, SplitFileOverThreeDisks) {
  const Bytes big = sample(90000, 7), first = sample(3000, 8), after = sample(4000, 9);
  auto parts = fragments("BIG.DAT", big, 3);
  write(disk(1) / "ONE.RED", library({stored("FIRST.TXT", first), parts[0]}));
  write(disk(2) / "TWO.RED", library({parts[1]}));
  write(disk(3) / "THREE.RED", library({parts[2], stored("AFTER.TXT", after)}));
  DiskRecord& d1 = add_disk("Disk 1");
  FileRecord& one = add_library(d1, "ONE.RED");
  add_member(one, "FIRST.TXT");
  add_member(one, "BIG.DAT");
  add_member(add_library(add_disk("Disk 2"), "TWO.RED"), "BIG.DAT");
  DiskRecord& d3 = add_disk("Disk 3");
  FileRecord& three = add_library(d3, "THREE.RED");
  add_member(three, "BIG.DAT");
  add_member(three, "AFTER.TXT");
  EXPECT_EQ(run("{swap A}x{swap A}x"), -1) << screen();
  EXPECT_EQ(read(out("BIG.DAT")), big);
  EXPECT_EQ(read(out("FIRST.TXT")), first);
  EXPECT_EQ(read(out("AFTER.TXT")), after);
  EXPECT_EQ(dos_date(out("BIG.DAT")), kDate);
  ASSERT_EQ(screens().size(), 2u);
  EXPECT_NE(screens()[0].find("\"Disk 2\" version: 1.0 in drive A:"), std::string::npos)
      << screens()[0];
  EXPECT_NE(screens()[1].find("\"Disk 3\" version: 1.0 in drive A:"), std::string::npos);
}

// Fragment 3 where 2 is due: the messages, then the end of the run with
// no partial file left.
TEST_F(Pass, FragmentsOutOfOrder) {
  auto parts = fragments("BIG.DAT", sample(60000, 7), 2, {1, 3});
  write(disk(1) / "ONE.RED", library({parts[0]}));
  write(disk(2) / "TWO.RED", library({parts[1]}));
  add_member(add_library(add_disk("Disk 1"), "ONE.RED"), "BIG.DAT");
  add_member(add_library(add_disk("Disk 2"), "TWO.RED"), "BIG.DAT");
  EXPECT_EQ(run("{swap A}x{Esc}{Esc}"), 1);
  const auto all = screens();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[1].find("Error: Restoring split files out of order."), std::string::npos) << all[1];
  EXPECT_NE(all[1].find("This file contains fragement: 3"), std::string::npos);
  EXPECT_NE(all[1].find("Expecting fragement: 2"), std::string::npos);
  EXPECT_NE(all[2].find("error reading input file"), std::string::npos) << all[2];
  EXPECT_NE(all[2].find("File: C:\\DEMO\\BIG.DAT"), std::string::npos) << all[2];
  EXPECT_FALSE(fs::exists(out("BIG.DAT")));
}

// A damaged block of compressed data ends the run naming the file, and
// nothing of the file is left; an appended file keeps its old text.
TEST_F(Pass, DamagedBlockEndsTheRunWithoutAPartialFile) {
  const Bytes head = sample(500, 9);
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append);
    fs::create_directories(out("").parent_path());
    if (append) write(out("P.DAT"), head);
    Bytes lib = library({packed("P.DAT", sample(40000, 4))});
    ASSERT_GT(lib.size(), transfer::kSubFileHeaderSize + 4096 + 100);
    lib[transfer::kSubFileHeaderSize + 4096 + 100] ^= 0x10;  // in the second block
    write(disk(1) / "LIB.RED", lib);
    project_.disks = nullptr;
    FileRecord& m = add_member(add_library(add_disk("Disk 1"), "LIB.RED"), "P.DAT");
    if (append) m.flags |= kFileAppend;
    EXPECT_EQ(run("{Esc}"), 1);
    EXPECT_EQ(shown(), "Corrupt input file: raw_in_more\nFile: C:\\DEMO\\P.DAT\n");
    EXPECT_EQ(fs::exists(out("P.DAT")), append);
    if (append) {
      EXPECT_EQ(read(out("P.DAT")), head);
    }
  }
}

// A compressed member without stored data makes no file when it is empty;
// one that says it holds bytes is damaged, never passed over in silence.
TEST_F(Pass, CompressedMemberWithoutStoredData) {
  for (const std::uint32_t size : {0u, 100u}) {
    SCOPED_TRACE(size);
    const pack::Compressed nothing{{}, size, 0};
    write(disk(1) / "LIB.RED",
          library({pack::compressed_member("P.DAT", kDate, nothing, 0, 0, 0, true)}));
    project_.disks = nullptr;
    console::cls();
    add_member(add_library(add_disk("Disk 1"), "LIB.RED"), "P.DAT");
    EXPECT_EQ(run("{Esc}"), size == 0 ? -1 : 1) << screen();
    if (size != 0) {
      EXPECT_EQ(shown(), "Corrupt input file: data ends early\nFile: C:\\DEMO\\P.DAT\n");
    }
    EXPECT_FALSE(fs::exists(out("P.DAT")));
  }
}

// What a script lists after a fragment on its disk is installed once the
// split file is complete, that disk being asked for again.
TEST_F(Pass, FilesAfterAFragmentOnItsDiskAreNotPassedOver) {
  const Bytes big = sample(60000, 7), later = sample(700, 1), next = sample(800, 2);
  auto parts = fragments("BIG.DAT", big, 2);
  write(disk(1) / "ONE.RED", library({parts[0], stored("LATER.TXT", later)}));
  write(disk(2) / "TWO.RED", library({parts[1], stored("NEXT.TXT", next)}));
  FileRecord& one = add_library(add_disk("Disk 1"), "ONE.RED");
  add_member(one, "BIG.DAT");
  add_member(one, "LATER.TXT");
  FileRecord& two = add_library(add_disk("Disk 2"), "TWO.RED");
  add_member(two, "BIG.DAT");
  add_member(two, "NEXT.TXT");
  EXPECT_EQ(run("{swap A}x{media A 1}x{media A 2}x"), -1) << screen();
  EXPECT_EQ(read(out("BIG.DAT")), big);
  EXPECT_EQ(read(out("LATER.TXT")), later);
  EXPECT_EQ(read(out("NEXT.TXT")), next);
  ASSERT_EQ(screens().size(), 3u);
  EXPECT_NE(screens()[1].find("\"Disk 1\" version: 1.0"), std::string::npos) << screens()[1];
}

// The overwrite rules, for plain files and for compressed members alike.
TEST_F(Pass, OverwriteRules) {
  struct Case {
    std::int16_t rule;
    const char* key;  // the answer to the question, if one is asked
    bool replaced;
  };
  const Case cases[] = {{kOverwriteToken, "", true},
                        {kNoOverwriteToken, "", false},
                        {kAskOverwriteToken, "n", false},
                        {kAskOverwriteToken, "y", true}};
  for (const bool compressed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.rule) + c.key + (compressed ? " compressed" : " stored"));
      const Bytes fresh = sample(40, 5), old = sample(9000, 6);
      fs::create_directories(out("").parent_path());
      write(out("F.TXT"), old);
      write(disk(1) / "LIB.RED",
            library({compressed ? packed("F.TXT", fresh) : stored("F.TXT", fresh)}));
      project_.disks = nullptr;
      console::cls();
      FileRecord& lib = add_library(add_disk("Disk 1"), "LIB.RED");
      add_member(lib, "F.TXT").overwrite = c.rule;
      EXPECT_EQ(run(c.key), -1) << screen();
      EXPECT_EQ(read(out("F.TXT")), c.replaced ? fresh : old);
      if (*c.key != 0) {
        EXPECT_NE(screen().find("The file \"C:\\DEMO\\F.TXT\" already exists"), std::string::npos)
            << screen();
      }
      EXPECT_EQ(visible().find("Skipping: C:\\DEMO\\F.TXT") != std::string::npos, !c.replaced);
    }
  }
}

// No file may bear a device's name, and none can be renamed onto one: an
// output path naming a device cannot be opened, before anything is written.
class PassOutputDevice : public Pass, public ::testing::WithParamInterface<const char*> {};

TEST_P(PassOutputDevice, IsNotOpened) {
  write(disk(1) / "README.TXT", sample(40, 7));
  add_plain(add_disk("Disk 1"), "README.TXT").out_name = GetParam();
  EXPECT_EQ(run("ax"), 3);  // Abort at the retry
  EXPECT_NE(screen().find("Unable to open output file"), std::string::npos) << screen();
  EXPECT_NE(screen().find(std::string("Filename: C:\\DEMO\\") + GetParam()), std::string::npos)
      << screen();
  for (const auto& e : fs::recursive_directory_iterator(tmp_ / "c")) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Pass, PassOutputDevice, ::testing::Values("NUL", "CON.TXT", "lpt1"));

// An appended file keeps what it had; verification reads the bytes added.
TEST_F(Pass, AppendAddsToTheFileAndVerifiesTheAddedBytes) {
  const Bytes head = sample(3000, 1), tail = sample(6000, 2), packed_tail = sample(9000, 3);
  fs::create_directories(out("").parent_path());
  write(out("LOG.TXT"), head);
  write(out("PACKED.TXT"), head);
  write(disk(1) / "TAIL.TXT", tail);
  write(disk(1) / "LIB.RED", library({packed("PACKED.TXT", packed_tail)}));
  DiskRecord& d = add_disk("Disk 1");
  add_plain(d, "TAIL.TXT", kFileAppend | kFileCrcKnown).out_name = "LOG.TXT";
  files_.back().crc = transfer::updcrc(transfer::kCrcInit, tail);
  add_member(add_library(d, "LIB.RED"), "PACKED.TXT").flags |= kFileAppend;
  EXPECT_EQ(run(), -1) << screen();
  Bytes want = head;
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(read(out("LOG.TXT")), want);
  want = head;
  want.insert(want.end(), packed_tail.begin(), packed_tail.end());
  EXPECT_EQ(read(out("PACKED.TXT")), want);
  EXPECT_NE(visible().find("     Appending: C:\\DEMO\\LOG.TXT"), std::string::npos) << visible();
  EXPECT_FALSE(shown_anywhere("File damage"));
}

TEST_F(Pass, AppendingToAMissingFileEndsTheRun) {
  write(disk(1) / "TAIL.TXT", sample(10, 1));
  add_plain(add_disk("Disk 1"), "TAIL.TXT", kFileAppend);
  EXPECT_EQ(run("{Esc}"), 1);
  EXPECT_EQ(shown(), "Unable to reopen output file: \"C:\\DEMO\\TAIL.TXT\"\n");
}

// A written file that does not match its CRC: skipped (and removed), or
// the end of the run (and removed too).
TEST_F(Pass, DamagedOutputIsSkippedOrEndsTheRun) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    const Bytes bad = sample(5000, 1), good = sample(100, 2);
    pack::Member m = stored("BAD.TXT", bad);
    m.header.crc ^= 1;  // what was written will not match
    write(disk(1) / "LIB.RED", library({m, stored("GOOD.TXT", good)}));
    project_.disks = nullptr;
    FileRecord& lib = add_library(add_disk("Disk 1"), "LIB.RED");
    add_member(lib, "BAD.TXT");
    add_member(lib, "GOOD.TXT");
    EXPECT_EQ(run(skip ? "y" : "nx"), skip ? -1 : 1);
    EXPECT_TRUE(
        shown_anywhere("File damage has been detected.  You may either skip this file and"));
    EXPECT_TRUE(shown_anywhere("Do you wish to skip this file (Y/N)?"));
    EXPECT_FALSE(fs::exists(out("BAD.TXT")));
    EXPECT_EQ(fs::exists(out("GOOD.TXT")), skip);
    fs::remove_all(out("").parent_path());
  }
}

// The decompressor's output damaged as it is written.
TEST_F(Pass, DamagedDecompressedOutputIsCaught) {
  const Bytes data = sample(20000, 4);
  write(disk(1) / "LIB.RED", library({packed("P.DAT", data)}));
  add_member(add_library(add_disk("Disk 1"), "LIB.RED"), "P.DAT");
  unpack::PressHost host = press_host_of_machine();
  auto write_fn = host.write;
  host.write = [write_fn](int handle, std::span<const std::uint8_t> bytes) {
    Bytes copy(bytes.begin(), bytes.end());
    copy[copy.size() / 2] ^= 0x40;
    return write_fn(handle, copy);
  };
  unpack::set_press_host(host);
  EXPECT_EQ(run("y"), -1);
  EXPECT_TRUE(shown_anywhere("Do you wish to skip this file (Y/N)?"));
  EXPECT_FALSE(fs::exists(out("P.DAT")));
}

// Two output floppies, each taken blank and labelled with its DISK.ID.
TEST_F(Pass, TwoLabelledOutputFloppies) {
  const fs::path o1 = tmp_ / "out1", o2 = tmp_ / "out2";
  project_.outdrive->byte_value = 'B';
  project_.subdir->string_value = "\\";
  DriveEntry& b = i_drive_table(1);
  OutputDisk& out2 = out_disks_.emplace_back();
  out2.text = "Out 2";
  OutputDisk& out1 = out_disks_.emplace_back();
  out1.text = "Out 1";
  out1.next = &out2;
  b.out_disks = &out1;
  const Bytes one = sample(100, 1), two = sample(200, 2);
  write(disk(1) / "ONE.TXT", one);
  write(disk(1) / "TWO.TXT", two);
  DiskRecord& d = add_disk("Disk 1");
  add_plain(d, "ONE.TXT").out_label = "Out 1";
  add_plain(d, "TWO.TXT").out_label = "Out 2";
  EXPECT_EQ(run("x{swap B}x"), -1) << screen();
  EXPECT_EQ(read(o1 / "ONE.TXT"), one);
  EXPECT_EQ(read(o2 / "TWO.TXT"), two);
  EXPECT_EQ(slurp(o1 / "DISK.ID"), "Demo\r\n1.0\r\nOut 1\r\n");
  EXPECT_EQ(slurp(o2 / "DISK.ID"), "Demo\r\n1.0\r\nOut 2\r\n");
  const auto all = screens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find("the disk in drive B: as the \"Out 1\" disk."), std::string::npos)
      << all[0];
  EXPECT_NE(all[1].find("Please label a blank, formatted"), std::string::npos) << all[1];
  EXPECT_NE(all[1].find("disk \"Out 2\", and place it in drive B:."), std::string::npos);
}

// The output disk fills in the middle of a file: after Retry the file goes
// on where it stopped; nothing is written twice.
TEST_F(Pass, OutputDiskFullInTheMiddleOfAFileRetried) {
  const Bytes big = sample(20000, 3);
  write(disk(1) / "BIG.DAT", big);
  add_plain(add_disk("Disk 1"), "BIG.DAT");
  vm::machine().profile.disk_full.push_back({'C', 7000, 1});
  EXPECT_EQ(run("r"), -1) << screen();
  EXPECT_EQ(read(out("BIG.DAT")), big);
  EXPECT_NE(screens()[0].find("Unable to write file"), std::string::npos) << screens()[0];
}

// A disk with no room at all ends the run, and no partial file is left.
TEST_F(Pass, OutputDiskWithoutRoomEndsTheRun) {
  write(disk(1) / "BIG.DAT", sample(20000, 3));
  add_plain(add_disk("Disk 1"), "BIG.DAT");
  vm::machine().profile.disk_full.push_back({'C', 7000, 0});
  EXPECT_EQ(run("{Esc}x"), 1);
  EXPECT_NE(screens()[0].find("installation program must write"), std::string::npos)
      << screens()[0];
  EXPECT_FALSE(fs::exists(out("BIG.DAT")));
}

// Esc typed while files are copied (the keys are there before the pass
// looks): N goes on, Y ends the run and leaves no partial file.
TEST_F(Pass, EscWhileCopying) {
  const Bytes big = sample(30000, 3);
  write(disk(1) / "BIG.DAT", big);
  add_plain(add_disk("Disk 1"), "BIG.DAT");
  keys("");
  EXPECT_EQ(exit_code([&] {
              ASSERT_TRUE(keyboard::push_keys("{Esc}n"));
              install(project_);
            }),
            -1);
  EXPECT_EQ(read(out("BIG.DAT")), big);
  fs::remove(out("BIG.DAT"));
  keys("x");  // the key that "Execution terminated." waits for
  EXPECT_EQ(exit_code([&] {
              ASSERT_TRUE(keyboard::push_keys("{Esc}y"));
              install(project_);
            }),
            3);  // the user chose to stop
  EXPECT_NE(screen().find("Execution terminated."), std::string::npos) << screen();
  EXPECT_FALSE(fs::exists(out("BIG.DAT")));
}

// The wrong disk, then the right one; an empty drive, then a disk; Esc at a
// disk request ends the run.
TEST_F(Pass, InputDiskRequests) {
  write(disk(2) / "A.TXT", sample(10, 1));
  add_plain(add_disk("Disk 2"), "A.TXT");
  EXPECT_EQ(run("{swap A}x"), -1);
  EXPECT_TRUE(fs::exists(out("A.TXT")));
  EXPECT_NE(screens()[0].find("Please place the Master Distribution Disk labeled"),
            std::string::npos);
  fs::remove_all(out("").parent_path());
  vm::set_medium('A', 3);  // the empty slot
  EXPECT_EQ(run("{media A 2}r"), -1);
  EXPECT_TRUE(fs::exists(out("A.TXT")));
  EXPECT_NE(screens()[0].find("Unable to read disk ID file \"A:\\DISK.ID\""), std::string::npos)
      << screens()[0];
  vm::set_medium('A', 0);
  EXPECT_EQ(run("{Esc}x"), 3);  // Esc at a disk request
  EXPECT_NE(screen().find("Execution terminated."), std::string::npos) << screen();
}

// Each compressed file's input is closed after it: many in a row do not
// run out of DOS handles.
TEST_F(Pass, ManyCompressedFilesInARow) {
  DiskRecord& d = add_disk("Disk 1");
  for (int i = 0; i < 30; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    write(disk(1) / name, library({packed(name, sample(300, i))}));
    add_plain(d, name, kFileCompressed);
  }
  EXPECT_EQ(run(), -1) << screen();
  for (int i = 0; i < 30; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    EXPECT_EQ(read(out(name)), sample(300, i)) << name;
  }
}

// A damaged header stops the scan: its message on the console, then the
// members after it are not found.
TEST_F(Pass, DamagedHeaderStopsTheScan) {
  Bytes lib = library({stored("ONE.TXT", sample(10, 1)), stored("TWO.TXT", sample(10, 2))});
  lib[transfer::kSubFileHeaderSize + 10 + 30] ^= 1;  // in the second header's name
  write(disk(1) / "LIB.RED", lib);
  FileRecord& l = add_library(add_disk("Disk 1"), "LIB.RED");
  add_member(l, "ONE.TXT");
  add_member(l, "TWO.TXT");
  EXPECT_EQ(run("{Esc}"), 1);
  EXPECT_NE(screen().find("Corrupted library file header"), std::string::npos) << screen();
  EXPECT_NE(screen().find("Operation aborted."), std::string::npos);
  EXPECT_EQ(shown(),
            "File expected but not found in library\nFile: TWO.TXT\nLibrary : A:\\LIB.RED\n");
}

// A library whose entries were all left out is passed over without being
// opened (it need not even be on the disk).
TEST_F(Pass, LibraryWithoutMembersIsPassedOver) {
  write(disk(1) / "A.TXT", sample(10, 1));
  DiskRecord& d = add_disk("Disk 1");
  add_library(d, "NONE.RED");  // not even on the disk
  add_plain(d, "A.TXT");
  EXPECT_EQ(run(), -1) << screen();
  EXPECT_TRUE(fs::exists(out("A.TXT")));
}

// An output floppy of another product, or of another version, is used only
// when the user agrees; it then gets this product's DISK.ID.
TEST_F(Pass, OutputFloppyOfAnotherProductOrVersion) {
  for (const char* id : {"Other\r\n2.0\r\nX\r\n", "Demo\r\n0.9\r\nOut 1\r\n"}) {
    SCOPED_TRACE(id);
    const fs::path o1 = tmp_ / "out1";
    std::ofstream(o1 / "DISK.ID", std::ios::binary) << id;
    project_.outdrive->byte_value = 'B';
    project_.subdir->string_value = "\\";
    reset_newdisk();
    OutputDisk& out1 = out_disks_.emplace_back();
    out1.text = "Out 1";
    i_drive_table(1).out_disks = i_drive_table(1).current_out = &out1;
    write(disk(1) / "ONE.TXT", sample(10, 1));
    project_.disks = nullptr;
    add_plain(add_disk("Disk 1"), "ONE.TXT").out_label = "Out 1";
    // N: asked for the right disk; the second medium is blank.
    EXPECT_EQ(run("n{swap B}xx"), -1) << screen();
    EXPECT_NE(
        screens()[0].find(id[0] == 'O' ? "contains files for the product: Other"
                                       : "The version of Demo on the disk in drive B: is: 0.9"),
        std::string::npos)
        << screens()[0];
    EXPECT_TRUE(fs::exists(tmp_ / "out2" / "ONE.TXT"));
    EXPECT_FALSE(fs::exists(o1 / "ONE.TXT"));
    // Y: the disk is taken and labelled.
    vm::set_medium('B', 0);
    reset_newdisk();
    out1.prepared = 0;
    std::ofstream(o1 / "DISK.ID", std::ios::binary) << id;
    EXPECT_EQ(run("y"), -1) << screen();
    EXPECT_TRUE(fs::exists(o1 / "ONE.TXT"));
    EXPECT_EQ(slurp(o1 / "DISK.ID"), "Demo\r\n1.0\r\nOut 1\r\n");
    fs::remove_all(tmp_ / "out2");
    fs::create_directories(tmp_ / "out2");
    fs::remove(o1 / "ONE.TXT");
  }
}

// Immediate mode: each record installed as the script names it, members
// looked up from where the last lookup ended.
TEST_F(Pass, ImmediateModeInstallsRecordByRecord) {
  const Bytes a = sample(100, 1), b = sample(9000, 2), c = sample(300, 3), plain = sample(7000, 4),
              single = sample(5000, 5);
  write(disk(1) / "LIB.RED",
        library({stored("A.TXT", a), packed("B.DAT", b), stored("C.SYS", c), stored("D.SYS", c)}));
  write(disk(1) / "PLAIN.TXT", plain);
  write(disk(1) / "SINGLE.DAT", library({packed("SINGLE.DAT", single)}));
  FileRecord& lib = record("LIB.RED", kKindLibrary | kFileCrcKnown);
  keys("");
  EXPECT_EQ(
      exit_code([&] {
        int handle = immediate_open(project_, lib);
        immediate_install(project_, record("B.DAT", kKindMember | kFileCrcKnown), &lib, handle);
        immediate_install(project_, record("A.TXT", kKindMember | kFileCrcKnown), &lib, handle);
        FileRecord& wild = record("*.SYS", kKindMember | kFileCrcKnown);
        wild.flags2 |= kFileWildcard;
        wild.out_name = "\\SYS\\";
        immediate_install(project_, wild, &lib, handle);
        immediate_close(project_, handle);
        EXPECT_EQ(handle, -1);
        immediate_install(project_, record("PLAIN.TXT", 0), nullptr, -1);
        immediate_install(project_, record("SINGLE.DAT", kFileCompressed), nullptr, -1);
      }),
      -1)
      << screen();
  EXPECT_EQ(read(out("A.TXT")), a);
  EXPECT_EQ(read(out("B.DAT")), b);
  EXPECT_EQ(read(out("SYS/C.SYS")), c);
  EXPECT_EQ(read(out("SYS/D.SYS")), c);
  EXPECT_EQ(read(out("PLAIN.TXT")), plain);
  EXPECT_EQ(read(out("SINGLE.DAT")), single);
}

}  // namespace
