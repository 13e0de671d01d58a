// diskpack as a user runs it: build, list, test, extract.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/transfer/calc_crc.h"
#include "pack/images.h"
#include "pack/library.h"
#include "pack/testutil.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/mtools.h"

namespace pack {
namespace {

using namespace pack::testing;
namespace fs = std::filesystem;

std::string diskpack() {
  const char* bin = std::getenv("DISKSET_BIN");
  return std::string(bin ? bin : "build/bin") + "/diskpack";
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<Entry> members_of(const Bytes& file) {
  std::string error;
  auto entries = read_library(file, &error);
  EXPECT_EQ(error, "");
  return entries;
}

// A set of four disks of 60000 bytes: INSTALL.DAT and BIG.EXE, which is
// split over the DRIVERS.RED libraries of the disks after the first; the
// second disk's library also holds ONE.SYS and README.1ST (stored).
struct SplitSet {
  TempDir dir;
  Bytes big = noise(150000, 7);  // does not compress: needs three disks of 60000 bytes
  Bytes sys = text(30000, 1);
  SplitSet() {
    const fs::path& d = dir.path();
    const Bytes tail = text(50000, 3);
    big.insert(big.end(), tail.begin(), tail.end());
    write_file(d / "src/INSTALL.DAT", text(500, 2));
    write_file(d / "src/big.exe", big);
    write_file(d / "src/drv/ONE.SYS", sys);
    write_file(d / "src/drv/README.1ST", {'h', 'i'});
    const std::string m = R"(name = "Demo"
version = "1.0"
disk_size = "60000"
[[disk]]
label = "Disk 1"
files = ["src/INSTALL.DAT"]
compressed = ["src/big.exe"]
[[disk]]
label = "Drivers"
[[disk.library]]
name = "DRIVERS"
members = ["src/drv/*.SYS"]
stored = ["src/drv/README.1ST"]
)";
    write_file(d / "m.toml", Bytes(m.begin(), m.end()));
  }
  // Builds the set into OUT (and the script into disks.txt); its output.
  // Its INSTALL.DAT is filler text, no script to check.
  std::string build() const {
    std::string out;
    const fs::path& d = dir.path();
    EXPECT_EQ(run(diskpack() + " build --no-check " + quote(d / "m.toml") + " " + quote(d / "out") +
                      " --script " + quote(d / "disks.txt"),
                  &out),
              0)
        << out;
    return out;
  }
};

TEST(Diskpack, BuildsSplitsAndReadsBack) {
  const SplitSet set;
  const fs::path& d = set.dir.path();
  const Bytes& big = set.big;
  const Bytes& sys = set.sys;
  std::string out = set.build();
  EXPECT_NE(out.find("Drivers"), std::string::npos) << out;
  EXPECT_EQ(as_text(read_file(d / "out/DISK1/DISK.ID")), "Demo\r\n1.0\r\nDisk 1\r\n");
  EXPECT_EQ(as_text(read_file(d / "out/DISK2/DISK.ID")), "Demo\r\n1.0\r\nDrivers\r\n");

  // Fragment 1 is the standalone file; the rest continue as the first member
  // of the first library of each following disk, the last one flagged.
  const Bytes first = read_file(d / "out/DISK1/BIG.EXE");
  const auto f1 = members_of(first);
  ASSERT_EQ(f1.size(), 1u);
  struct stat st {};
  stat((d / "src/big.exe").c_str(), &st);
  EXPECT_EQ(f1[0].header.datetime, dos_datetime(st.st_mtime));
  EXPECT_EQ(f1[0].header.fragment, 1);
  EXPECT_EQ(f1[0].header.flags, 0);
  EXPECT_EQ(f1[0].header.size, big.size());
  EXPECT_EQ(f1[0].header.crc, transfer::updcrc(transfer::kCrcInit, big));
  EXPECT_LE(first.size() + 27, 60000u);
  std::string args;
  std::uint16_t expect = 2;
  bool last = false;
  for (int k = 2; !last; ++k) {
    const fs::path lib = d / ("out/DISK" + std::to_string(k)) / "DRIVERS.RED";
    ASSERT_TRUE(fs::exists(lib)) << k;
    const auto m = members_of(read_file(lib));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].header.name, "BIG.EXE");
    EXPECT_EQ(m[0].header.fragment, expect++);
    last = m[0].header.flags & transfer::kLastFragment;
    args += " " + quote(lib);
  }
  const std::string script = as_text(read_file(d / "disks.txt"));
  EXPECT_NE(script.find("@File BIG.EXE @Decompress @Size 200000 @CRC"), std::string::npos)
      << script;
  EXPECT_NE(script.find("@BeginLib DRIVERS.RED\n      @File BIG.EXE\n"), std::string::npos)
      << script;

  const std::string all = " " + quote(d / "out/DISK1/BIG.EXE") + args;
  EXPECT_EQ(run(diskpack() + " list" + all, &out), 0) << out;
  EXPECT_EQ(run(diskpack() + " test" + all, &out), 0) << out;
  ASSERT_EQ(run(diskpack() + " extract" + all + " -d " + quote(d / "x"), &out), 0) << out;
  EXPECT_TRUE(read_file(d / "x/BIG.EXE") == big);
  struct stat got {};
  stat((d / "x/BIG.EXE").c_str(), &got);
  EXPECT_LE(std::llabs(static_cast<long long>(got.st_mtime - st.st_mtime)),
            2);  // DOS keeps 2-second steps
  EXPECT_TRUE(read_file(d / "x/ONE.SYS") == sys);
  EXPECT_TRUE(read_file(d / "x/README.1ST") == (Bytes{'h', 'i'}));
  // Without its first fragment the file cannot be tested.
  EXPECT_EQ(run(diskpack() + " test" + args, &out), 1) << out;
  // The streams were kept in a file without a name: OUTDIR holds the disks alone.
  for (const auto& e : fs::directory_iterator(d / "out"))
    EXPECT_EQ(e.path().filename().string().rfind("DISK", 0), 0u) << e.path();
}

// Images beside the folders: FAT12 of the disk size, labelled, dated, and
// read back by the installer's drive layer as the folders are.
TEST(Diskpack, BuildsFloppyImages) {
  TempDir dir;
  const fs::path& d = dir.path();
  write_file(d / "src/INSTALL.DAT", text(500, 2));
  write_file(d / "src/setup.exe", noise(400000, 5));
  const std::string manifest = R"(name = "Demo"
version = "1.0"
disk_size = "360K"
[[disk]]
label = "Disk 1: Setup/Drivers"
files = ["src/INSTALL.DAT"]
compressed = ["src/setup.exe"]
)";
  write_file(d / "m.toml", Bytes(manifest.begin(), manifest.end()));
  std::string out;
  ASSERT_EQ(run(diskpack() + " build --no-check --images " + quote(d / "m.toml") + " " + quote(d / "out"), &out),
            0)
      << out;
  ASSERT_TRUE(fs::exists(d / "out/DISK2.IMG"));
  for (int k = 1; fs::exists(d / ("out/DISK" + std::to_string(k))); ++k) {
    const fs::path folder = d / ("out/DISK" + std::to_string(k));
    const fs::path image = d / ("out/DISK" + std::to_string(k) + ".IMG");
    EXPECT_EQ(fs::file_size(image), 368640u);
    const mtools::Output listing = mtools::run({"mdir", "-i", image.string(), "::/"});
    ASSERT_TRUE(listing.ok()) << listing.err;
    EXPECT_NE(listing.out.find(k == 1 ? "is DISK 1 SETU" : "is DISK " + std::to_string(k)),
              std::string::npos)
        << listing.out;

    vm::Profile p;
    vm::DriveSpec a;
    a.letter = 'A';
    a.kind = vm::DriveKind::kRemovable;
    a.media = {image.string()};
    p.drives = {a};
    vm::boot(p);
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      dos::FindData f;
      ASSERT_EQ(dos::find_first("A:\\" + name, 0, f), 0) << name;
      EXPECT_EQ(f.size, fs::file_size(e.path())) << name;
      struct stat st {};
      stat(e.path().c_str(), &st);
      EXPECT_EQ(static_cast<std::uint32_t>(f.date) << 16 | f.time, dos::pack_time(st.st_mtime)) << name;
      auto h = dos::open("A:\\" + name, dos::kOpenRead);
      ASSERT_TRUE(h.ok());
      Bytes got(f.size + 1);
      auto r = dos::read(h.value, got);
      dos::close(h.value);
      got.resize(r.value);
      EXPECT_TRUE(got == read_file(e.path())) << name;
    }
    vm::unload_media();
  }
  // The one disk listed became two, and the label does not fit: both are said.
  EXPECT_NE(out.find("diskpack: warning: the files need 2 disks, the manifest lists 1: the disks "
                     "added are labelled \"Disk 2\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("disk 1's label \"Disk 1: Setup/Drivers\" does not fit a volume label"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the image's reads \"DISK 1 SETU\""), std::string::npos) << out;
  EXPECT_EQ(volume_label("Master Distribution Disk"), "MASTER DIST");
  EXPECT_EQ(image_format(parse_disk_size("1.44M")), "1440");
  EXPECT_EQ(image_format(parse_disk_size("100000")), "360");
  EXPECT_THROW(image_format(parse_disk_size("3000000")), PackError);
}

// The same sources give the same images, byte for byte: the serial number
// comes from the content, the dates from the sources or SOURCE_DATE_EPOCH.
// The set goes to a folder named like a DOS drive, which mtools must not
// take for one.
TEST(Diskpack, FloppyImagesAreReproducible) {
  TempDir dir;
  // INSTALL.DAT here is filler text, no script to check.
  const fs::path& d = dir.path();
  write_file(d / "src/INSTALL.DAT", text(500, 2));
  write_file(d / "src/setup.exe", noise(40000, 5));
  const std::string manifest = R"(name = "Demo"
version = "1.0"
disk_size = "2.88M"
[[disk]]
label = "Disk 1"
files = ["src/INSTALL.DAT"]
compressed = ["src/setup.exe"]
)";
  write_file(d / "m.toml", Bytes(manifest.begin(), manifest.end()));
  const auto build = [&](const std::string& env) {
    std::string out;
    EXPECT_EQ(run("cd " + quote(d) + " && " + env + " " + quote(fs::absolute(diskpack())) +
                      " build --no-check --images m.toml c:",
                  &out),
              0)
        << out;
    return read_file(d / "c:/DISK1.IMG");
  };
  const Bytes first = build("");
  EXPECT_EQ(first.size(), 2949120u);
  ::sleep(2);  // DOS dates go in 2-second steps
  EXPECT_TRUE(build("") == first) << "a second build differs";
  const Bytes dated = build("SOURCE_DATE_EPOCH=800000000");
  EXPECT_FALSE(dated == first);
  EXPECT_TRUE(build("SOURCE_DATE_EPOCH=800000000") == dated);
  const mtools::Output listing = mtools::run({"mdir", "-i", (d / "c:/DISK1.IMG").string(), "::/"});
  const std::time_t epoch = 800000000;
  std::tm tm{};
  ::localtime_r(&epoch, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  const auto id = listing.out.find("DISK     ID");
  ASSERT_NE(id, std::string::npos) << listing.out;
  EXPECT_NE(listing.out.substr(id, listing.out.find('\n', id) - id).find(date), std::string::npos)
      << listing.out;
}

// No message shows a C++ library's own words.
void expect_own_words(const std::string& out) {
  for (const char* text : {"basic_filebuf", "filesystem error", "std::", "what()"}) {
    EXPECT_EQ(out.find(text), std::string::npos) << out;
  }
}

// list, test and extract take the whole set, disk folders and files in any
// order; the fragments of a split file are joined by name and number.
TEST(Diskpack, ReadsDiskFoldersAndFilesInAnyOrder) {
  const SplitSet set;
  set.build();
  const fs::path out = set.dir.path() / "out";
  const std::string disk1 = quote(out / "DISK1"), disk2 = quote(out / "DISK2"),
                    disk3 = quote(out / "DISK3");
  ASSERT_FALSE(fs::exists(out / "DISK4"));
  const std::string whole = "BIG.EXE      OK\n";
  struct Case {
    std::string args;
    int code;
    std::string expect;
  };
  const Case cases[] = {
      {quote(out), 0, whole},
      {disk3 + " " + disk2 + " " + disk1, 0, whole},
      {quote(out / "DISK3/DRIVERS.RED") + " " + quote(out / "DISK1/BIG.EXE") + " " +
           quote(out / "DISK2/DRIVERS.RED"),
       0, whole},
      {quote(out) + " " + disk2, 0, whole},  // a file reached twice counts once
      {disk2 + " " + disk3, 1, "fragment 2 without the ones before it"},
      {disk3 + " " + disk1, 1, "fragment 3 without the ones before it"},
      {disk2 + " " + disk1, 1, "the fragments after 2 are missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    EXPECT_EQ(run(diskpack() + " test " + c.args, &text), c.code) << text;
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    expect_own_words(text);
  }
  std::string text;
  EXPECT_EQ(run(diskpack() + " list " + quote(out), &text), 0) << text;
  EXPECT_NE(text.find("ONE.SYS"), std::string::npos) << text;
  EXPECT_EQ(text.find("INSTALL.DAT"), std::string::npos) << text;  // a plain file of the disk
  ASSERT_EQ(
      run(diskpack() + " extract " + quote(out) + " -d " + quote(set.dir.path() / "x"), &text), 0)
      << text;
  EXPECT_TRUE(read_file(set.dir.path() / "x/BIG.EXE") == set.big);
}

// What is not a library set is named as such, with exit code 1.
TEST(Diskpack, WhatIsNoLibraryIsNamed) {
  TempDir dir;
  const fs::path& d = dir.path();
  write_file(d / "EMPTY.RED", {});
  write_file(d / "TEXT.TXT", text(100, 1));
  fs::create_directories(d / "folder");
  struct Case {
    std::string arg;
    std::string message;
  };
  const Case cases[] = {
      {quote(d / "EMPTY.RED"), "EMPTY.RED: not a library"},
      {quote(d / "TEXT.TXT"), "TEXT.TXT: not a library"},
      {quote(d / "folder"), "folder: a folder that is neither a disk nor holds disk folders"},
      {quote(d / "none"), "none: No such file or directory"},
      {"/dev/null", "/dev/null: not a file or a folder"},
  };
  for (const auto& c : cases) {
    for (const char* command : {" test ", " list ", " extract "}) {
      SCOPED_TRACE(command + c.arg);
      const std::string extra = command == std::string(" extract ") ? " -d " + quote(d / "x") : "";
      std::string out;
      EXPECT_EQ(run(diskpack() + command + c.arg + extra, &out), 1) << out;
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      expect_own_words(out);
    }
  }
}

// extract never writes through a symbolic link in the folder: the link is
// replaced by the file, the file it pointed to keeps its bytes.
TEST(Diskpack, ExtractReplacesLinksInsteadOfWritingThroughThem) {
  TempDir dir;
  const fs::path& d = dir.path();
  Bytes lib;
  append_member(lib, stored_member("README.1ST", 0x21A46C20, Bytes{'n', 'e', 'w'}));
  append_member(lib, stored_member("NEW.TXT", 0x21A46C20, Bytes{'t', 'w', 'o'}));
  write_file(d / "in/DRIVERS.RED", lib);
  write_file(d / "victim", {'o', 'l', 'd'});
  fs::create_directories(d / "x");
  fs::create_symlink(d / "victim", d / "x/README.1ST");
  fs::create_symlink(d / "made-by-link", d / "x/NEW.TXT");  // dangling
  std::string out;
  EXPECT_EQ(
      run(diskpack() + " extract " + quote(d / "in/DRIVERS.RED") + " -d " + quote(d / "x"), &out),
      0)
      << out;
  EXPECT_TRUE(read_file(d / "victim") == (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(d / "made-by-link"));
  for (const char* name : {"x/README.1ST", "x/NEW.TXT"}) {
    EXPECT_FALSE(fs::is_symlink(d / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(d / name)) << name;
  }
  EXPECT_TRUE(read_file(d / "x/README.1ST") == (Bytes{'n', 'e', 'w'}));
  // Nothing else was left in the folder (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d / "x")) ++entries;
  EXPECT_EQ(entries, 2u);
}

// build checks where its results go before it compresses anything, and
// writes no disk through a symbolic link.
TEST(Diskpack, BuildChecksItsOutputFirst) {
  const SplitSet set;
  const fs::path& d = set.dir.path();
  write_file(d / "afile", {'x'});
  fs::create_directories(d / "elsewhere");
  write_file(d / "elsewhere/DISK.ID", {'i', 'd'});
  fs::create_directories(d / "linked");
  fs::create_symlink(d / "elsewhere", d / "linked/DISK2");
  fs::create_directories(d / "odd/DISK1");
  struct Case {
    std::string outdir, script;
    std::string message;
  };
  const Case cases[] = {
      {"afile", "", "afile is not a folder"},
      {"linked", "", "DISK2 is a symbolic link"},
      {"odd", "", "DISK1 exists and is not a disk folder"},
      {"out", "no/such/dir/disks.txt", "cannot write the script file"},
      {"out", "elsewhere", "the script file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outdir + " " + c.script);
    std::string out;
    const std::string script = c.script.empty() ? "" : " --script " + quote(d / c.script);
    EXPECT_EQ(run(diskpack() + " build " + quote(d / "m.toml") + " " + quote(d / c.outdir) + script,
                  &out),
              1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("compressing"), std::string::npos) << out;
    expect_own_words(out);
  }
  EXPECT_TRUE(read_file(d / "elsewhere/DISK.ID") == (Bytes{'i', 'd'}));
  EXPECT_TRUE(fs::is_symlink(d / "linked/DISK2"));
}

TEST(Diskpack, Refusals) {
  struct Case {
    const char* what;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"not 8.3", "files = [\"src/LONGFILENAME.TXT\"]", "is not an 8.3 name"},
      {"two files, one name", "files = [\"src/a/X.TXT\", \"src/b/x.txt\"]",
       "two files named X.TXT"},
      {"larger than a disk", "files = [\"src/HUGE.BIN\"]", "HUGE.BIN does not fit on a disk"},
      {"stored member larger than a disk",
       "[[disk.library]]\nname = \"L\"\nstored = [\"src/HUGE.BIN\"]", "HUGE.BIN does not fit"},
      {"no match", "files = [\"src/*.NONE\"]", "no file matches"},
      {"misspelt key", "file = [\"src/a/X.TXT\"]", "unknown key \"file\""},
      {"a library without members", "[[disk.library]]\nname = \"L\"\nmembers = []",
       "library L.RED: the library has no members"},
      {"a folder as a source", "files = [\"src/a\"]", "src/a is a folder, not a file"},
      {"a device as a source", "files = [\"/dev/null\"]", "/dev/null is a device, not a file"},
      {"two libraries, one name",
       "[[disk.library]]\nname = \"L\"\nstored = [\"src/a/X.TXT\"]\n"
       "[[disk.library]]\nname = \"L.RED\"\nstored = [\"src/c/Y.TXT\"]",
       "two files named L.RED"},
  };
  TempDir dir;
  const fs::path& d = dir.path();
  write_file(d / "src/LONGFILENAME.TXT", {'x'});
  write_file(d / "src/a/X.TXT", {'x'});
  write_file(d / "src/b/x.txt", {'y'});
  write_file(d / "src/c/Y.TXT", {'y'});
  write_file(d / "src/HUGE.BIN", noise(5000, 1));
  for (const Case& c : cases) {
    const std::string m =
        std::string(
            "name = \"P\"\nversion = \"1\"\ndisk_size = \"4096\"\n[[disk]]\nlabel = \"D\"\n") +
        c.body + "\n";
    write_file(d / "m.toml", Bytes(m.begin(), m.end()));
    std::string out;
    EXPECT_EQ(run(diskpack() + " build " + quote(d / "m.toml") + " " + quote(d / "out"), &out), 1)
        << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
}

// A library written by someone else with names that would leave the folder:
// those members are refused and nothing is written for them.
TEST(Diskpack, ExtractRefusesNamesThatLeaveTheFolder) {
  TempDir dir;
  const fs::path& d = dir.path();
  Bytes lib;
  for (const char* name : {"..", "C:EVIL.SYS", "..\\EVIL.TXT", "NUL.TXT", "\x1b[2J.TXT", "GOOD.TXT"}) {
    append_member(lib, stored_member(name, 0x21A46C20, Bytes{'o', 'k'}));
  }
  write_file(d / "in/EVIL.RED", lib);
  std::string out;
  EXPECT_EQ(
      run(diskpack() + " extract " + quote(d / "in/EVIL.RED") + " -d " + quote(d / "x"), &out), 1);
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  // A device is no file, and a name's escape sequence never reaches the terminal.
  EXPECT_NE(out.find("NUL.TXT      refused"), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1B[2J.TXT  refused"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(run(diskpack() + " list " + quote(d / "in/EVIL.RED"), &out), 0) << out;
  EXPECT_NE(out.find("\\x1B[2J.TXT"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(d))
    written.push_back(fs::relative(e.path(), d).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"in", "in/EVIL.RED", "x", "x/GOOD.TXT"}));

  // A damaged byte is found by `test`.
  Bytes damaged = lib;
  damaged[damaged.size() - 1] ^= 1;
  write_file(d / "in/BAD.RED", damaged);
  EXPECT_EQ(run(diskpack() + " test " + quote(d / "in/BAD.RED"), &out), 1) << out;
  EXPECT_NE(out.find("GOOD.TXT     stored data CRC error"), std::string::npos) << out;
}

// Files larger than the buffers they stream through, one of them decoding
// to bytes that fail its CRC: extract writes the good ones whole and leaves
// nothing of the bad one, not even a temporary file.
TEST(Diskpack, ExtractLeavesNothingOfAFileThatFailsItsChecks) {
  TempDir dir;
  const fs::path& d = dir.path();
  const Bytes good = text(300000, 4);
  Compressed bad = compress(text(200000, 5));
  bad.crc ^= 1;
  Bytes lib;
  append_member(lib, compressed_member("BAD.TXT", 0x21A46C20, bad, 0, bad.stream.size(), 0, true));
  const Compressed c = compress(good);
  append_member(lib, compressed_member("GOOD.TXT", 0x21A46C20, c, 0, c.stream.size(), 0, true));
  write_file(d / "in/TWO.RED", lib);
  std::string out;
  EXPECT_EQ(
      run(diskpack() + " extract " + quote(d / "in/TWO.RED") + " -d " + quote(d / "x"), &out), 1);
  EXPECT_NE(out.find("BAD.TXT      data CRC error"), std::string::npos) << out;
  EXPECT_NE(out.find("GOOD.TXT     OK"), std::string::npos) << out;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(d / "x")) written.push_back(e.path().filename());
  EXPECT_EQ(written, (std::vector<std::string>{"GOOD.TXT"}));
  EXPECT_TRUE(read_file(d / "x/GOOD.TXT") == good);
}

// A 41-byte library whose member promises 4 GB from no stored data: the
// decoder stops at once where the data ends, and nothing grows to the size.
TEST(Diskpack, ADecompressionBombEndsAtOnce) {
  TempDir dir;
  Compressed nothing;
  nothing.size = 0xFFFFFFFF;
  Bytes lib;
  append_member(lib, compressed_member("BOMB.BIN", 0x21A46C20, nothing, 0, 0, 0, true));
  ASSERT_EQ(lib.size(), 41u);
  write_file(dir.path() / "BOMB.RED", lib);
  std::string out;
  EXPECT_EQ(run(diskpack() + " test " + quote(dir.path() / "BOMB.RED"), &out), 1) << out;
  EXPECT_NE(out.find("BOMB.BIN     Corrupt input file: data ends early"), std::string::npos) << out;
}

// The set's script is checked against the disks just built, as the
// installer will read them: each mistake is reported at its line of the
// manifest's script file, a file of the set with the source it came from,
// and no disk of a set with an error is kept; --no-check builds it anyway.
// One disk of INSTALL.DAT and README.TXT, made from src/.
constexpr std::string_view kScriptAndReadme = R"(name = "Demo"
version = "1.0"
disk_size = "1.44M"
[[disk]]
label = "Disk 1"
files = ["src/INSTALL.DAT", "src/readme.txt"]
)";

TEST(Diskpack, BuildChecksTheScriptAgainstTheDisks) {
  TempDir dir;
  const fs::path& d = dir.path();
  const Bytes readme = text(3000, 4);
  const std::string script =
      "@DefineProject\n @Name = \"Demo\"\n @Version = \"1.0\"\n @OutDrive = C\n"
      " @Subdir = \"\\\\DEMO\"\n@EndProject\n"  // lines 1-6
      "@GetSubdr\n"                                 // 7: misspelt statement
      "@Subdir = \"C:\\nimbus\"\n"                  // 8: a backslash makes a line feed
      "@Display\nHello\n@EndDisply\n"              // 9 not closed, 11 misspelt end
      "@DefineDisk\n @Label = \"Disk 1\"\n"
      " @File README.TXT @Size 1\n"                 // 14: not its size
      " @File GONE.TXT\n"                           // 15: on no disk
      "@EndDisk\n"
      "@DefineDisk\n @Label = \"Disk 3\"\n@EndDisk\n";  // 18: no such disk
  write_file(d / "src/INSTALL.DAT", Bytes(script.begin(), script.end()));
  write_file(d / "src/readme.txt", readme);
  write_file(d / "m.toml", Bytes(kScriptAndReadme.begin(), kScriptAndReadme.end()));
  std::string out;
  EXPECT_EQ(run(diskpack() + " build " + quote(d / "m.toml") + " " + quote(d / "out"), &out), 1);
  const std::string at = (d / "src/INSTALL.DAT").string() + ":";
  for (const char* line : {"7: error: ", "8: error: ", "9: error: ", "11: error: ",
                           "14: error: ", "15: error: ", "18: error: "}) {
    EXPECT_NE(out.find(at + line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find("(made from " + (d / "src/readme.txt").string() + ")"), std::string::npos)
      << out;
  EXPECT_NE(out.find("no disk was kept"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(d / "out/DISK1"));
  EXPECT_EQ(run(diskpack() + " build --no-check " + quote(d / "m.toml") + " " + quote(d / "out"),
                &out),
            0)
      << out;
  EXPECT_TRUE(fs::exists(d / "out/DISK1/README.TXT"));
}


// The workflow the blocks are for: built once to get them, pasted after the
// project's header into INSTALL.DAT, the set built again checks clean.
TEST(Diskpack, ScriptBlocksPastedIntoTheScriptCheckClean) {
  TempDir dir;
  const fs::path& d = dir.path();
  const std::string header =
      "@DefineProject\n @Name = \"Demo\"\n @Version = \"1.0\"\n @OutDrive = C\n"
      " @Subdir = \"\\\\DEMO\"\n@EndProject\n";
  write_file(d / "src/INSTALL.DAT", Bytes(header.begin(), header.end()));
  write_file(d / "src/readme.txt", text(3000, 4));
  write_file(d / "m.toml", Bytes(kScriptAndReadme.begin(), kScriptAndReadme.end()));
  const std::string build = diskpack() + " build " + quote(d / "m.toml") + " " + quote(d / "out");
  std::string out;
  ASSERT_EQ(run(build + " --no-check --script " + quote(d / "blocks.txt"), &out), 0) << out;
  const std::string blocks = as_text(read_file(d / "blocks.txt"));
  EXPECT_EQ(blocks.find("INSTALL.DAT"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("@File README.TXT @Size 3000"), std::string::npos) << blocks;
  const std::string script = header + blocks;
  write_file(d / "src/INSTALL.DAT", Bytes(script.begin(), script.end()));
  EXPECT_EQ(run(build, &out), 0) << out;
  EXPECT_TRUE(fs::exists(d / "out/DISK1/INSTALL.DAT"));
}

}  // namespace
}  // namespace pack
