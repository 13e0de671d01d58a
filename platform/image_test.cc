/*
 * Tests floppy images end to end. The helpers build an image with mtools, the fixture boots the
 * virtual machine with it as removable drive A:, and a test then works through the DOS calls and
 * looks at the image file again with mtools, with fsck.fat or as raw bytes. What DOS writes goes
 * to unpacked files first and reaches the image when the medium leaves the drive or a host child
 * is about to run, so a test unloads or swaps before it inspects the image. Other tests patch
 * bytes of the image and expect image::check, image::Mount::open or vm::check_media to refuse it.
 */
#include "platform/image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/mtools.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// 1994-05-01 12:30:02 local time, as DOS packs it.
constexpr std::uint32_t kDosTime = (14u << 9 | 5u << 5 | 1u) << 16 | (12u << 11 | 30u << 5 | 1u);

// A fatal assertion leaves only the function it stands in, so after a failed tool the test is
// marked as failed but its caller goes on.
void run_ok(const std::vector<std::string>& argv) {
  const mtools::Output o = mtools::run(argv);
  ASSERT_TRUE(o.ok()) << argv[0] << ": " << o.err;
}

// The root folder of a 1.44M image as its bytes lie on the disk.
std::string root_entries(const fs::path& img) {
  std::ifstream f(img, std::ios::binary);
  // On a 1.44M disk the boot sector and two FATs of 9 sectors come first, 1 + 18 = 19, and the
  // root folder has 224 entries of 32 bytes, 7168 bytes or 14 sectors. An offset found in this
  // string is therefore an offset patch_root can take.
  std::string root(14 * 512, '\0');
  f.seekg(19 * 512);
  f.read(root.data(), static_cast<std::streamsize>(root.size()));
  return root;
}

// Writes `bytes` at `offset` of the root folder of a 1.44M image.
void patch_root(const fs::path& img, std::size_t offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the rest of the image; opening for output alone
  // would empty the file first.
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(19 * 512 + offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 1.44M image labelled DISK ONE: README.TXT (dated, hidden and read-only),
// SUB\DATA.BIN, a long name, and a folder.
fs::path make_image(const TempDir& tmp, const std::string& name = "DISK1.IMG") {
  const fs::path img = tmp / name;
  run_ok({"mformat", "-C", "-f", "1440", "-v", "DISK ONE", "-i", img.string(), "::"});
  // The source folder carries the image's name, so two images made in one test do not share their
  // sources.
  const fs::path src = tmp.dir("src-" + name);
  std::ofstream(src / "README.TXT") << "read me";
  const std::time_t t = dos::unpack_time(kDosTime);
  // The first entry is the access time and the second the modification time. It is set before the
  // copy because mcopy -m carries the modification time into the image.
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, (src / "README.TXT").c_str(), times, 0);
  std::ofstream(src / "Long Name.txt") << "long";
  fs::create_directory(src / "SUB");
  std::ofstream(src / "SUB" / "DATA.BIN") << std::string(3000, 'x');
  // The order of the copies settles the order of the root entries. "Long Name.txt" has 13
  // characters, which fit in a single long-name entry placed right before its short entry; a test
  // below patches that entry.
  run_ok({"mcopy", "-m", "-i", img.string(), (src / "README.TXT").string(),
          (src / "Long Name.txt").string(), "::/"});
  run_ok({"mcopy", "-s", "-m", "-i", img.string(), (src / "SUB").string(), "::/"});
  // Attributes come last, when the file is in the image.
  run_ok({"mattrib", "+h", "+r", "-i", img.string(), "::/README.TXT"});
  return img;
}

class ImageTest : public ::testing::Test {
 protected:
  // `media` lists what swapping drive A: steps through, with "" standing for an empty drive. The
  // hard error handler notes the code and answers kFail, so the DOS call comes back with an error
  // a test can compare instead of being retried.
  void boot_with(std::vector<std::string> media, bool rw = false) {
    vm::Profile p;
    auto a = testing_support::removable_drive('A', std::move(media));
    a.write_images = rw;
    p.drives = {a, testing_support::fixed_drive('C', tmp_.dir("c"))};
    vm::boot(p);
    vm::machine().hard_error = [this](const vm::CriticalError& e) {
      critical_.push_back(e.code);
      return vm::HardAction{vm::HardAction::kFail, 0};
    };
  }
  // Runs before the fixture's members are destroyed, so a write-back still finds its image in
  // tmp_.
  void TearDown() override { vm::unload_media(); }

  // A failed open is returned as text such as "<error 83>", which lets a test compare content and
  // failure in the same way. A read that fails later ends the loop like the end of the file,
  // giving what was read so far.
  std::string read_file(const std::string& path) {
    auto h = dos::open(path, dos::kOpenRead);
    if (!h.ok()) return "<error " + std::to_string(h.error) + ">";
    std::string s;
    std::uint8_t buf[512];
    for (auto r = dos::read(h.value, buf); r.ok() && r.value > 0; r = dos::read(h.value, buf)) {
      s.append(reinterpret_cast<char*>(buf), r.value);
    }
    dos::close(h.value);
    return s;
  }
  // Gives 0 on success, the DOS error when the file cannot be created, and -1 when the write fails
  // or is short.
  int write_file(const std::string& path, const std::string& data) {
    auto h = dos::create(path);
    if (!h.ok()) return h.error;
    auto w = dos::write(h.value, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    dos::close(h.value);
    return w.ok() && w.value == data.size() ? 0 : -1;
  }
  // Lists all folders (-/) and hidden files too (-a), so a name missing from the listing is
  // missing from the image.
  std::string mdir(const fs::path& img) {
    return mtools::run({"mdir", "-/", "-a", "-i", img, "::/"}).out;
  }
  std::string mtype(const fs::path& img, const std::string& path) {
    return mtools::run({"mtype", "-i", img, path}).out;
  }

  TempDir tmp_;
  std::vector<int> critical_;
};

TEST_F(ImageTest, DosSeesNamesSizesDatesAttributesAndLabel) {
  boot_with({make_image(tmp_).string()});
  EXPECT_EQ(read_file("A:\\README.TXT"), "read me");
  EXPECT_EQ(read_file("A:\\SUB\\DATA.BIN").size(), 3000u);
  EXPECT_EQ(read_file("A:\\LONGNA~1.TXT"), "long");  // a long name is seen by its short name

  dos::FindData f;
  ASSERT_EQ(dos::find_first("A:\\README.TXT", dos::kHidden, f), 0);
  EXPECT_EQ(f.size, 7u);
  // Date in the high word, time in the low one, as in kDosTime. The year counts from 1980, so 1994
  // is 14, and seconds are stored halved, so 2 is 1.
  EXPECT_EQ(static_cast<std::uint32_t>(f.date) << 16 | f.time, kDosTime);
  EXPECT_EQ(f.attrib & (dos::kHidden | dos::kReadOnly), dos::kHidden | dos::kReadOnly);
  EXPECT_NE(dos::find_first("A:\\README.TXT", 0, f), 0) << "hidden files need the hidden bit";

  // Asking for the volume bit alone finds the label and not the files beside it.
  ASSERT_EQ(dos::find_first("A:\\*.*", dos::kVolume, f), 0);
  EXPECT_EQ(f.name, "DISK ONE");
  EXPECT_EQ(f.attrib, dos::kVolume);

  // DOS numbers drives from 1 here, so 1 is A:.
  auto free = dos::disk_free(1);
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free.value.bytes_per_sector, 512);
  // 2880 sectors less 19 before the root folder and 14 in it leave 2847 for data.
  EXPECT_EQ(free.value.total_clusters * free.value.sectors_per_cluster, 2847);
  EXPECT_LT(free.value.free_clusters, free.value.total_clusters);
}

TEST_F(ImageTest, ReadOnlyUnlessTheDriveIsGivenRw) {
  const fs::path img = make_image(tmp_);
  const std::string before = testing_support::slurp(img);
  boot_with({img.string()});
  EXPECT_EQ(write_file("A:\\NEW.TXT", "x"), dos::kFailOnInt24);
  // The braces make a list of one element, code 0, not an empty vector: the failed create raised
  // exactly one critical error. It is compared before the unlink, which fails in the same way.
  EXPECT_EQ(critical_, std::vector<int>{0});  // write protect
  EXPECT_EQ(dos::unlink("A:\\SUB\\DATA.BIN"), dos::kFailOnInt24);
  // The comparison has to wait for the unload, since that is when a write-back would touch the
  // file.
  vm::unload_media();
  EXPECT_EQ(testing_support::slurp(img), before);
}

TEST_F(ImageTest, WhatDosWritesGoesBackIntoAWritableImage) {
  const fs::path img = make_image(tmp_);
  // The empty second medium makes the first swap below take the image out and the second bring it
  // back.
  boot_with({img.string(), ""}, true);
  ASSERT_EQ(write_file("A:\\DISK.ID", "Product\r\nDisk 1\r\n"), 0);
  ASSERT_EQ(dos::mkdir("A:\\OUT"), 0);
  ASSERT_EQ(write_file("A:\\OUT\\F.DAT", std::string(5000, 'y')), 0);
  // README.TXT was made read-only and DOS does not delete such a file, so its attributes are
  // cleared first. In the same way SUB has to be emptied before rmdir can take it.
  ASSERT_EQ(dos::set_attr("A:\\README.TXT", 0), 0);
  ASSERT_EQ(dos::unlink("A:\\README.TXT"), 0);
  ASSERT_EQ(dos::unlink("A:\\SUB\\DATA.BIN"), 0);
  ASSERT_EQ(dos::rmdir("A:\\SUB"), 0);
  // The date is set through a handle after the data is written, because writing would give the
  // file the current time.
  auto h = dos::open("A:\\OUT\\F.DAT", dos::kOpenReadWrite);
  ASSERT_TRUE(h.ok());
  dos::set_ftime(h.value, kDosTime);
  dos::close(h.value);
  ASSERT_EQ(dos::set_attr("A:\\DISK.ID", dos::kSystem | dos::kReadOnly), 0);

  ASSERT_TRUE(vm::swap_medium('A'));  // the image goes out: written back
  const std::string listing = mdir(img);
  // mdir pads the name to 8 characters and adds a space before the extension, hence five spaces
  // after DISK.
  EXPECT_NE(listing.find("DISK     ID"), std::string::npos) << listing;
  EXPECT_NE(listing.find("F        DAT      5000 1994-05-01  12:30"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("README"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("SUB"), std::string::npos) << listing;
  EXPECT_NE(mtools::run({"mattrib", "-i", img, "::/DISK.ID"}).out.find("S R"), std::string::npos);

  ASSERT_TRUE(vm::swap_medium('A'));  // and in again: DOS reads it back
  EXPECT_EQ(read_file("A:\\DISK.ID"), "Product\r\nDisk 1\r\n");
  EXPECT_EQ(read_file("A:\\OUT\\F.DAT").size(), 5000u);
}

// When the image cannot take the changes back, nothing DOS wrote is lost:
// the unpacked files stay on the host and the message says where.
TEST_F(ImageTest, AFailedWriteBackKeepsTheFiles) {
  const fs::path img = make_image(tmp_);
  boot_with({img.string()}, true);
  ASSERT_EQ(write_file("A:\\KEEP.TXT", "precious"), 0);
  // Asked for while the medium is still in the drive, to compare with the place the message names
  // later.
  const std::string folder = vm::drive_letter('A')->root();
  fs::remove(img);
  fs::create_directory(img);  // no longer an image file
  testing::internal::CaptureStderr();
  vm::unload_media();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("'" + img.string() + "' could not be written back"), std::string::npos)
      << said;
  const auto kept_at = said.find("kept in ");
  ASSERT_NE(kept_at, std::string::npos) << said;
  // "kept in " is 8 characters long and the path runs from there to the end of the line.
  const std::string kept = said.substr(kept_at + 8, said.find('\n', kept_at) - kept_at - 8);
  // The kept folder lies beside the one the drive used, so both have the same parent.
  EXPECT_EQ(fs::path(kept).parent_path(), fs::path(folder).parent_path()) << said;
  EXPECT_EQ(testing_support::slurp(fs::path(kept) / "KEEP.TXT"), "precious");
  EXPECT_EQ(vm::machine().write_back_failures.size(), 1u);
  fs::remove_all(kept);
}

TEST_F(ImageTest, AHostChildSeesWhatDosWrote) {
  const fs::path img = make_image(tmp_);
  boot_with({img.string()}, true);
  ASSERT_EQ(write_file("A:\\CHILD.TXT", "for the child"), 0);
  // Writes the changes back while the image stays in the drive: mdir, itself a host program, sees
  // the file without an unload, and DOS can go on reading it afterwards.
  vm::before_host_child();
  EXPECT_NE(mdir(img).find("CHILD    TXT"), std::string::npos);
  vm::after_host_child();
  EXPECT_EQ(read_file("A:\\CHILD.TXT"), "for the child");
}

TEST_F(ImageTest, AFullImageGivesShortWrites) {
  const fs::path img = tmp_ / "SMALL.IMG";
  run_ok({"mformat", "-C", "-f", "360", "-i", img.string(), "::"});
  boot_with({img.string()}, true);
  auto free = dos::disk_free(1);
  ASSERT_TRUE(free.ok());
  const std::uint32_t cluster = free.value.sectors_per_cluster * free.value.bytes_per_sector;
  EXPECT_EQ(cluster, 1024u);
  // A fresh 360K disk has 720 sectors, 12 of them for the boot sector, FATs and root folder. The
  // other 708 make 354 clusters of two sectors, so the room is 362496 bytes.
  const std::uint64_t room = static_cast<std::uint64_t>(free.value.free_clusters) * cluster;
  auto h = dos::create("A:\\BIG.BIN");
  ASSERT_TRUE(h.ok());
  const std::string data(room + 3000, 'z');
  auto w = dos::write(h.value, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  dos::close(h.value);
  // The write asks for 3000 bytes more than fit and is cut at the last free byte, with no cluster
  // left over.
  EXPECT_EQ(w.value, room);
  EXPECT_EQ(dos::disk_free(1).value.free_clusters, 0);
  vm::unload_media();
  EXPECT_NE(mdir(img).find(std::to_string(room)), std::string::npos);
}

TEST_F(ImageTest, DamagedImagesAreNamedBeforeARun) {
  const fs::path good = make_image(tmp_);
  const fs::path cut = tmp_ / "CUT.IMG", junk = tmp_ / "JUNK.IMG", tiny = tmp_ / "TINY.IMG";
  // The copy is cut and the original stays good, as the control case for the checks below.
  fs::copy_file(good, cut);
  fs::resize_file(cut, 100000);
  // 1474560 is the exact size of a 1.44M disk, so this file can be refused only for its content.
  std::ofstream(junk) << std::string(1474560, '\x5A');
  std::ofstream(tiny) << "hello";
  struct Case {
    fs::path image;
    const char* says;
  };
  for (const Case& c : {Case{cut, "truncated: 100000 of 1474560 bytes"},
                        Case{junk, "not a FAT disk image"}, Case{tiny, "too short"}}) {
    const std::string error = image::check(c.image.string());
    EXPECT_NE(error.find(c.image.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_EQ(image::check(good.string()), "");

  vm::Profile p;
  // The damaged image is the second medium, which shows that the check goes through the whole list
  // and not just the disk inserted first.
  p.drives = {testing_support::removable_drive('A', {good.string(), cut.string()})};
  // Caught by hand instead of with EXPECT_THROW because the text of the message is tested as well.
  try {
    vm::check_media(p);
    FAIL() << "a truncated image was accepted";
  } catch (const vm::ProfileError& e) {
    EXPECT_NE(e.message.find("drive A: '" + cut.string() + "': truncated"), std::string::npos)
        << e.message;
  }
  p.drives = {testing_support::fixed_drive('C', good)};
  EXPECT_THROW(vm::check_media(p), vm::ProfileError) << "an image is a floppy's";
  p.drives = {testing_support::removable_drive('A', {good.string()})};
  p.drives[0].write_images = true;
  EXPECT_NO_THROW(vm::check_media(p));
  fs::permissions(good, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (::access(good.c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_THROW(vm::check_media(p), vm::ProfileError) << "rw on an image that cannot be written";
  }
}

TEST_F(ImageTest, ADamagedImageMetInARunIsAGeneralFailure) {
  const fs::path img = make_image(tmp_);
  const fs::path cut = tmp_ / "CUT.IMG";
  fs::copy_file(img, cut);
  // Both images are whole at boot; the second is cut only afterwards, so the damage is met when
  // DOS first uses the disk.
  boot_with({img.string(), cut.string()});
  fs::resize_file(cut, 30000);  // damaged after the run started
  // The swap itself succeeds even with a damaged disk. The failure shows at the next access, as
  // error 83 to the program and code 0x0C to the critical error handler.
  ASSERT_TRUE(vm::swap_medium('A'));
  EXPECT_EQ(read_file("A:\\README.TXT"), "<error 83>");
  EXPECT_EQ(critical_, std::vector<int>{0x0C});
  EXPECT_NE(vm::drive_letter('A')->medium_error.find("truncated"), std::string::npos);
  // With two media a second swap comes round to the first, and the drive works again.
  ASSERT_TRUE(vm::swap_medium('A'));
  EXPECT_EQ(read_file("A:\\README.TXT"), "read me");
}

// A folder whose entry points back at the folder holding it: mdir would
// list it for ever.
TEST_F(ImageTest, AFolderThatHoldsItselfIsDamage) {
  const fs::path img = tmp_ / "LOOP.IMG";
  run_ok({"mformat", "-C", "-f", "1440", "-i", img.string(), "::"});
  run_ok({"mmd", "-i", img.string(), "::/SUB"});
  run_ok({"mmd", "-i", img.string(), "::/SUB/DEEP"});
  {
    // The enclosing block closes the stream, so the patched byte is in the file before
    // image::check reads it.
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string disk(1474560, '\0');
    f.read(disk.data(), static_cast<std::streamsize>(disk.size()));
    // Names are stored as 8 + 3 characters padded with spaces. The search starts at the root
    // folder to pass over the boot sector and FATs.
    const auto sub = disk.find("SUB        ", 19 * 512);
    ASSERT_NE(sub, std::string::npos);
    // Bytes 26 and 27 of an entry hold the first cluster, low byte first. On this nearly empty
    // disk the number fits in the low byte, and the cast keeps it from turning negative.
    const auto cluster = static_cast<unsigned char>(disk[sub + 26]);
    // Data starts at sector 19 + 14 = 33 and its clusters, one sector each, are numbered from 2.
    // If SUB is on cluster 2, its entries start at 33 * 512 = 16896.
    const auto deep = disk.find("DEEP       ", 33 * 512 + (cluster - 2) * 512);
    ASSERT_NE(deep, std::string::npos);
    // DEEP now starts on SUB's own cluster, so entering DEEP leads back into SUB.
    f.seekp(static_cast<std::streamoff>(deep + 26));
    f.put(static_cast<char>(cluster));
  }
  const std::string error = image::check(img.string());
  EXPECT_NE(error.find(img.string()), std::string::npos) << error;
}

TEST_F(ImageTest, AFileCutShortInsideTheImageIsDamage) {
  const fs::path img = make_image(tmp_);
  // README.TXT's directory entry claims more than its one cluster holds:
  // mcopy then gives a short file, which must not pass as the file.
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string root(14 * 512, '\0');
    f.seekg(19 * 512);
    f.read(root.data(), static_cast<std::streamsize>(root.size()));
    const auto at = root.find("README  TXT");
    ASSERT_NE(at, std::string::npos);
    // Bytes 28 to 31 of an entry are the file size, low byte first: 0x1388 is 5000. The file
    // really has 7 bytes in one cluster of 512.
    const char size[4] = {'\x88', '\x13', 0, 0};  // 5000
    f.seekp(static_cast<std::streamoff>(19 * 512 + at + 28));
    f.write(size, 4);
  }
  std::string error;
  EXPECT_EQ(image::Mount::open(img.string(), error), nullptr);
  EXPECT_NE(error.find("'" + img.string() + "': damaged: "), std::string::npos) << error;
}

// A damaged image's names reach the message as the tools quote them, but
// its control characters never reach the terminal.
TEST_F(ImageTest, DamageIsToldWithoutTheImagesControlCharacters) {
  const fs::path img = make_image(tmp_);
  const auto at = root_entries(img).find("README  TXT");
  ASSERT_NE(at, std::string::npos);
  // The explicit length of 8 fills just the name field, so the extension TXT after it stays.
  patch_root(img, at, std::string("\x1b[2J\x07X  ", 8));  // a bad short name
  const std::string error = image::check(img.string());
  EXPECT_NE(error.find("'" + img.string() + "': damaged: "), std::string::npos) << error;
  EXPECT_EQ(error.find_first_of("\x1b\x07"), std::string::npos) << error;
}

// DOS writes a file over with one of the same size and gives it back its
// old date, and renames a folder: no size or date tells of either, and
// both reach the image. An image DOS only read is left as it was.
TEST_F(ImageTest, EveryChangeDosMakesReachesTheImage) {
  const fs::path img = make_image(tmp_);
  // The inode number tells a file left in place from one replaced by a new file under the same
  // name.
  struct stat before {};
  ASSERT_EQ(::stat(img.c_str(), &before), 0);
  boot_with({img.string()}, true);
  EXPECT_EQ(read_file("A:\\SUB\\DATA.BIN"), std::string(3000, 'x'));
  vm::unload_media();
  struct stat after {};
  ASSERT_EQ(::stat(img.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an image DOS only read is not rewritten";

  // Unloading left the machine running, so this open brings the same image in again.
  auto h = dos::open("A:\\SUB\\DATA.BIN", dos::kOpenReadWrite);
  ASSERT_TRUE(h.ok());
  // Read before the write, which would change it, and put back before the close.
  const auto date = dos::get_ftime(h.value);
  const std::string same_size(3000, 'y');
  ASSERT_EQ(dos::write(h.value,
                       {reinterpret_cast<const std::uint8_t*>(same_size.data()), same_size.size()})
                .value,
            same_size.size());
  dos::set_ftime(h.value, date.value);
  dos::close(h.value);
  ASSERT_EQ(dos::rename("A:\\SUB", "A:\\MOVED"), 0);
  vm::unload_media();
  EXPECT_EQ(mtype(img, "::/MOVED/DATA.BIN"), same_size);
  // The space after SUB keeps the search to the padded name in the listing.
  EXPECT_EQ(mdir(img).find("SUB "), std::string::npos) << mdir(img);
  EXPECT_TRUE(vm::machine().write_back_failures.empty());
  EXPECT_EQ(mtools::run({"fsck.fat", "-n", img.string()}).status, 0);
}

// Short names with national characters, as DOS writes them in code page
// 437 (or 850, which has these letters at the same places), are read and
// written by their bytes.
TEST_F(ImageTest, NationalCharactersInNamesAreBytesOfTheCodePage) {
  const fs::path img = make_image(tmp_);
  const std::string cafe = "CAF\x90";  // CAFÉ
  // Four bytes of name, four spaces and TXT make up the 11 bytes of the old name, so the
  // attributes and the start cluster stay as they were.
  patch_root(img, root_entries(img).find("README  TXT"), cafe + "    TXT");
  boot_with({img.string()}, true);
  EXPECT_EQ(read_file("A:\\" + cafe + ".TXT"), "read me");
  const std::string apple = "\x8EPFEL";  // ÄPFEL
  ASSERT_EQ(write_file("A:\\" + apple + ".TXT", "apple"), 0);
  // The file under the new name still has the read-only attribute from make_image, which would
  // stop DOS from writing over it.
  ASSERT_EQ(dos::set_attr("A:\\" + cafe + ".TXT", 0), 0);
  ASSERT_EQ(write_file("A:\\" + cafe + ".TXT", "new"), 0);
  vm::unload_media();
  EXPECT_TRUE(vm::machine().write_back_failures.empty());
  const std::string root = root_entries(img);
  EXPECT_NE(root.find(cafe + "    TXT"), std::string::npos);
  EXPECT_NE(root.find(apple + "   TXT"), std::string::npos);
  // A second boot unpacks the image again, so the names are read from what was written back and
  // not from folders left over.
  boot_with({img.string()});
  EXPECT_EQ(read_file("A:\\" + cafe + ".TXT"), "new");
  EXPECT_EQ(read_file("A:\\" + apple + ".TXT"), "apple");
}

// mtools finds a name among long names too: a new DOS file whose name is
// another file's long name would be written over that file. It is not
// written, the run hears why, and the other changes are written.
TEST_F(ImageTest, ANewNameThatIsAnotherFilesLongNameIsNotWrittenOver) {
  const fs::path img = make_image(tmp_);
  const auto entry = root_entries(img).find("LONGNA~1TXT");
  ASSERT_NE(entry, std::string::npos);
  // A long-name entry stores 13 characters of two bytes, 26 in all: "NEW.TXT" takes 14, the
  // closing zero 2, and 0xFF fills the last 10.
  std::string long_name;  // the 13 characters of its one long-name entry
  for (char c : std::string("NEW.TXT")) long_name += {c, '\0'};
  // The length is given because a plain literal would end at its first zero byte.
  long_name += std::string("\0\0", 2) + std::string(10, '\xFF');
  // The long-name entry is the 32 bytes before the short one and holds its text in three pieces:
  // 10 bytes at 1, 12 at 14 and 4 at 28. The checksum at 13 is computed from the short name, which
  // does not change, so the entry still belongs to LONGNA~1.TXT.
  patch_root(img, entry - 32 + 1, long_name.substr(0, 10));
  patch_root(img, entry - 32 + 14, long_name.substr(10, 12));
  patch_root(img, entry - 32 + 28, long_name.substr(22, 4));
  // Makes sure that mtools accepts the patched entry; otherwise the rest would pass without a
  // clash of names.
  ASSERT_NE(mdir(img).find("LONGNA~1 TXT         4 "), std::string::npos) << mdir(img);
  ASSERT_NE(mdir(img).find(" NEW.TXT"), std::string::npos) << mdir(img);

  boot_with({img.string()}, true);
  ASSERT_EQ(write_file("A:\\NEW.TXT", "dos"), 0);
  ASSERT_EQ(write_file("A:\\OTHER.TXT", "other"), 0);
  testing::internal::CaptureStderr();
  vm::unload_media();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("NEW.TXT: not written: LONGNA~1.TXT on the disk has it as its long name"),
            std::string::npos)
      << said;
  EXPECT_EQ(mtype(img, "::/LONGNA~1.TXT"), "long");
  EXPECT_EQ(mtype(img, "::/OTHER.TXT"), "other");
  ASSERT_EQ(vm::machine().write_back_failures.size(), 1u);
  const auto kept_at = said.find("kept in ");
  ASSERT_NE(kept_at, std::string::npos);
  fs::remove_all(said.substr(kept_at + 8, said.find('\n', kept_at) - kept_at - 8));
}

TEST_F(ImageTest, EveryFloppyFormatIsReadAndNothingElse) {
  for (const char* format : {"160", "180", "320", "360", "720", "1200", "1440", "2880"}) {
    const fs::path img = tmp_ / (std::string(format) + ".IMG");
    run_ok({"mformat", "-C", "-f", format, "-i", img.string(), "::"});
    EXPECT_EQ(image::check(img.string()), "") << format;
  }
  struct Case {
    std::vector<std::string> make;
    const char* says;
  };
  const std::string big = (tmp_ / "BIG.IMG").string();
  // mkfs.fat counts blocks of 1024 bytes, so these disks are 32 MB and 8 MB. The second is FAT12
  // as floppies are, which shows that the FAT type alone does not make a floppy.
  for (const Case& c : {Case{{"mkfs.fat", "-C", big, "32768"}, "not a floppy image"},
                        Case{{"mkfs.fat", "-F", "12", "-C", big, "8192"}, "not a floppy image"}}) {
    // mkfs.fat -C will not create over an existing file, and both cases use the same path.
    // Removing a file that is not there is no error.
    fs::remove(big);
    run_ok(c.make);
    const std::string error = image::check(big);
    EXPECT_NE(error.find("'" + big + "': " + c.says), std::string::npos) << error;
  }
}

// Two files on one cluster chain: unpacked, each would take the chain's
// bytes again. fsck.fat finds it before anything is unpacked.
TEST_F(ImageTest, ACrossLinkedChainIsDamageFoundBeforeUnpacking) {
  const fs::path img = tmp_ / "CROSS.IMG";
  run_ok({"mformat", "-C", "-f", "1440", "-i", img.string(), "::"});
  const fs::path src = tmp_.dir("cross");
  std::ofstream(src / "ONE.BIN") << std::string(3000, '1');
  std::ofstream(src / "TWO.BIN") << std::string(3000, '2');
  run_ok(
      {"mcopy", "-i", img.string(), (src / "ONE.BIN").string(), (src / "TWO.BIN").string(), "::/"});
  const std::string root = root_entries(img);
  const auto one = root.find("ONE     BIN"), two = root.find("TWO     BIN");
  ASSERT_NE(two, std::string::npos);
  // Bytes 26 and 27 of an entry are the start cluster.
  patch_root(img, two + 26, root.substr(one + 26, 2));  // TWO.BIN starts on ONE.BIN's chain
  // Counts the unpacked folders of this process only, by the process id in their names, so tests
  // running side by side do not disturb it. With `ec` given, a temporary folder that cannot be
  // opened counts as empty instead of throwing.
  const auto unpacked = [] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      n += e.path().filename().string().starts_with("diskset-image-" + std::to_string(::getpid()));
    }
    return n;
  };
  // Compared with a count taken beforehand, as folders may already exist.
  const std::size_t before = unpacked();
  std::string error;
  EXPECT_EQ(image::Mount::open(img.string(), error), nullptr);
  EXPECT_NE(error.find("'" + img.string() + "': damaged: "), std::string::npos) << error;
  EXPECT_NE(error.find("(fsck.fat -n)"), std::string::npos) << error;
  EXPECT_EQ(unpacked(), before);
}

TEST_F(ImageTest, OneImageIsNeverInTwoDrives) {
  const fs::path img = make_image(tmp_);
  const fs::path link = tmp_ / "LINK.IMG", hard = tmp_ / "HARD.IMG";
  fs::create_symlink(img, link);
  fs::create_hard_link(img, hard);
  // The same file under its own name, a symbolic link, a hard link and a path that goes through
  // another folder. The hard link cannot be told by resolving paths, only by the identity of the
  // file.
  for (const fs::path& other : {img, link, hard, tmp_.dir("c") / ".." / img.filename()}) {
    vm::Profile p;
    p.drives = {testing_support::removable_drive('A', {img.string()}),
                testing_support::removable_drive('B', {other.string()})};
    p.drives[0].write_images = p.drives[1].write_images = true;
    try {
      vm::check_media(p);
      // Does not leave the test as FAIL() would, so the remaining names are still tried.
      ADD_FAILURE() << other << " was taken as another disk";
    } catch (const vm::ProfileError& e) {
      EXPECT_NE(e.message.find("drive B: '" + other.string() + "' is the image drive A: holds"),
                std::string::npos)
          << e.message;
    }
  }
  vm::Profile p;
  p.drives = {testing_support::removable_drive('A', {img.string(), hard.string()})};
  EXPECT_NO_THROW(vm::check_media(p)) << "one drive may hold it twice: one disk at a time";
}

}  // namespace
