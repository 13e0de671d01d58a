/*
 * Checks that a machine profile is read as meant, that bad input is refused with a useful message,
 * and that a profile survives being written out and read again. Text goes through
 * vm::parse_profile into a vm::Profile whose fields are compared one by one, while a refusal
 * arrives as a thrown vm::ProfileError. The short option strings for drives have parsers of their
 * own, which yield a single vm::DriveSpec. The tests share no state: each builds its own text or
 * Profile, so they can run in any order.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace {

// An empty text is a valid profile, so these values are what a user gets for a table left out.
// Changing a default changes the machine of every profile that relies on it, and has to be matched
// here.
TEST(Profile, DefaultsAreATypical1994Pc) {
  vm::Profile p = vm::parse_profile("", "empty.toml");
  EXPECT_EQ(p.dos_major, 6);
  EXPECT_EQ(p.dos_minor, 22);
  EXPECT_EQ(p.cpu, 386);
  EXPECT_EQ(p.conventional_kb, 640u);
  EXPECT_EQ(p.extended_kb, 3072u);
  EXPECT_FALSE(p.ems);
  EXPECT_EQ(p.adapter, "vga");
  EXPECT_EQ(p.com, (std::vector<std::uint16_t>{0x3F8, 0x2F8}));
  EXPECT_EQ(p.lpt, (std::vector<std::uint16_t>{0x378}));
  EXPECT_TRUE(p.enhanced_keyboard);
  EXPECT_FALSE(p.ansi_driver);
  EXPECT_EQ(p.bios_model, 0xFC);
  EXPECT_EQ(p.windows_al, 0);
  EXPECT_EQ(p.boot_drive, 'C');
  EXPECT_EQ(p.environment, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"}));
}

TEST(Profile, ReadsEveryTable) {
  // In a raw string the doubled backslash reaches the parser as two characters, and the parser's
  // own unescaping makes one of them. Values differ from the defaults where possible, so that a
  // table silently skipped shows up as a failure.
  const char* text = R"(
[dos]
version = "5.0"
boot_drive = "A"
environment = ["COMSPEC=A:\\COMMAND.COM"]
[cpu]
type = 286
coprocessor = true
[memory]
conventional_kb = 512
extended_kb = 1024
[ems]
version = "4.0"
total_pages = 128
free_pages = 64
[video]
adapter = "mono"
monitor = "mono"
[bios]
com = [0x3F8]
lpt = []
model = 0xFF
[drivers]
ansi = true
[windows]
al = 3
[[resident]]
name = "MSCDEX"
signature = "MSCD"
offset = 16
[[drive]]
letter = "A"
kind = "removable"
media = ["disk1", "", "disk2"]
[[drive]]
letter = "C"
path = "/tmp"
size = "20M"
free = 1000
read_only = true
[[fault.disk_full]]
drive = "C"
after = 500
[fault.kill]
after = 7
)";
  vm::Profile p = vm::parse_profile(text, "/etc/diskset/pc.toml");
  EXPECT_EQ(p.dos_major, 5);
  EXPECT_EQ(p.dos_minor, 0);
  EXPECT_EQ(p.boot_drive, 'A');
  EXPECT_EQ(p.cpu, 286);
  EXPECT_TRUE(p.coprocessor);
  // The text sets only extended_kb, so this also checks that the CMOS figure follows it when it is
  // not given itself.
  EXPECT_EQ(p.cmos_extended_kb, 1024u);
  EXPECT_TRUE(p.ems);
  // The version is packed with the major number in the high four bits: "4.0" becomes 0x40.
  EXPECT_EQ(p.ems_version, 0x40);
  EXPECT_EQ(p.ems_free_pages, 64u);
  EXPECT_EQ(p.adapter, "mono");
  // An empty list means no ports at all. It must not fall back to the default of one port at
  // 0x378.
  EXPECT_TRUE(p.lpt.empty());
  EXPECT_EQ(p.bios_model, 0xFF);
  EXPECT_TRUE(p.ansi_driver);
  EXPECT_EQ(p.windows_al, 3);
  // ASSERT stops the test here when the count is wrong; with EXPECT the indexing below would read
  // past the end of the vector.
  ASSERT_EQ(p.resident.size(), 1u);
  EXPECT_EQ(p.resident[0].signature, "MSCD");
  ASSERT_EQ(p.drives.size(), 2u);
  EXPECT_EQ(p.drives[0].kind, vm::DriveKind::kRemovable);
  // Relative folders are relative to the profile.
  EXPECT_EQ(p.drives[0].media,
            (std::vector<std::string>{"/etc/diskset/disk1", "", "/etc/diskset/disk2"}));
  // A size may carry a unit: "20M" is 20 * 2^20 = 20971520 bytes. The bare 1000 given for free
  // below is taken as bytes.
  EXPECT_EQ(p.drives[1].total_bytes, 20u << 20);
  EXPECT_EQ(p.drives[1].free_bytes, 1000u);
  EXPECT_TRUE(p.drives[1].read_only);
  ASSERT_EQ(p.disk_full.size(), 1u);
  EXPECT_EQ(p.disk_full[0].after_bytes, 500u);
  ASSERT_TRUE(p.kill);
  EXPECT_EQ(p.kill->after, 7u);
}

TEST(Profile, BadProfilesNameFileLineAndField) {
  struct Case {
    // A std::string, because some cases are put together at run time from long runs of one
    // character.
    std::string text;
    const char* message;
  };
  // Neighbouring cases hit different checks: 586 is out of range, while 300 is in range but not
  // one of the four types. The environment's size counts a zero byte after each entry and one more
  // at the end: "A=1" takes 4, "B=" with 32770 characters takes 32773, and the last zero makes
  // 32778. Drive letters are compared without regard to case, so "C" and "c" collide.
  const Case cases[] = {
      {"[cpu]\ntype = 586\n", "pc.toml:2: field 'cpu.type': must be from 86 to 486"},
      {"[cpu]\ntype = 300\n", "pc.toml:2: field 'cpu.type': expected 86, 286, 386 or 486"},
      {"[dos]\nversion = \"six\"\n", "pc.toml:2: field 'dos.version': expected a DOS version"},
      {"[video]\n\nadapter = \"hercules\"\n", "pc.toml:3: field 'video.adapter'"},
      {"[memory]\nconventional = 640\n", "pc.toml:2: field 'memory.conventional': unknown field"},
      {"colour = 1\n", "pc.toml:1: field 'colour': unknown field"},
      {"[[drive]]\nletter = \"1\"\npath = \"x\"\n", "pc.toml:2: field 'drive.letter'"},
      {"[[drive]]\nletter = \"C\"\n", "pc.toml:1: field 'drive.path': missing"},
      {"[[drive]]\nletter = \"C\"\nmedia = [\"a\", \"b\"]\n",
       "field 'drive.media': only a removable"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nsize = \"big\"\n",
       "pc.toml:4: field 'drive.size'"},
      // Numbers no count of bytes holds (found by fuzzing: converting them
      // was undefined).
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nsize = \"" + std::string(44, '9') + "G\"\n",
       "pc.toml:4: field 'drive.size': expected a size"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nsize = \"nan\"\n",
       "pc.toml:4: field 'drive.size': expected a size"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nfree = \"infK\"\n",
       "pc.toml:4: field 'drive.free': expected a size"},
      {"[bios]\ncom = [1, 2, 3, 4, 5]\n", "pc.toml:2: field 'bios.com'"},
      {"[ems]\ntotal_pages = 1\nfree_pages = 2\n", "field 'ems.free_pages': more free pages"},
      {"[dos]\nenvironment = [\"NOEQUALS\"]\n", "entry 'NOEQUALS' is not NAME=value"},
      {"[dos]\nenvironment = [\"A=1\", \"B=" + std::string(32770, 'x') + "\"]\n",
       "pc.toml:2: field 'dos.environment': 32778 bytes: more than DOS's environment holds"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\n[[drive]]\nletter = \"c\"\npath = \"y\"\n",
       "pc.toml:5: field 'drive.letter': drive C is mapped twice"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nsize = \"10M\"\nfree = \"12M\"\n",
       "pc.toml:5: field 'drive.free': more free space than the size of the drive"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nsize = \"4G\"\n",
       "pc.toml:4: field 'drive.size': more than DOS can report (at most 2147123200 bytes)"},
      {"[[drive]]\nletter = \"C\"\npath = \"x\"\nfree = 3000000000\n",
       "pc.toml:4: field 'drive.free': more than DOS can report"},
      {"[dos\n", "pc.toml:1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      vm::parse_profile(c.text, "pc.toml");
      // Reached only when nothing was thrown; without it a bad profile that parses would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const vm::ProfileError& e) {
      // Only a part of the message is looked for, so a case may leave out the file and line or the
      // end of the text.
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
}

TEST(Profile, DriveOptions) {
  auto d = vm::parse_drive_option("d=/srv/net,remote,ro");
  EXPECT_EQ(d.letter, 'D');
  EXPECT_EQ(d.kind, vm::DriveKind::kRemote);
  EXPECT_TRUE(d.read_only);
  EXPECT_EQ(d.media, std::vector<std::string>{"/srv/net"});
  // Two commas in a row leave an empty entry in the middle, which has to stay so that the later
  // disks keep their positions.
  auto f = vm::parse_floppy_option("A=/d1,,/d2");
  EXPECT_EQ(f.kind, vm::DriveKind::kRemovable);
  EXPECT_EQ(f.media, (std::vector<std::string>{"/d1", "", "/d2"}));
  EXPECT_FALSE(f.write_images);
  // A closing "rw" is an option and must not end up as a third disk.
  auto rw = vm::parse_floppy_option("A=/d1.img,/d2.img,rw");
  EXPECT_EQ(rw.media, (std::vector<std::string>{"/d1.img", "/d2.img"}));
  EXPECT_TRUE(rw.write_images);
  // In turn: no equals sign, no letter, two letters, no path, and a word that is not an option.
  for (const char* bad : {"C", "=x", "CC=x", "C=", "C=/x,floppy"}) {
    EXPECT_THROW(vm::parse_drive_option(bad), vm::ProfileError) << bad;
  }
}

TEST(Profile, DumpReadsBackAsTheSameMachine) {
  vm::Profile p;
  p.ems = true;
  p.ems_total_pages = 10;
  p.ems_free_pages = 5;
  p.current_drive = 'A';
  // The paths are absolute, so reading the dump back under another file name leaves them as they
  // are.
  vm::DriveSpec a = vm::parse_floppy_option("A=/d1,,/d2,rw");
  a.current = 2;
  a.cwd = "SETUP";
  p.drives = {a};
  p.resident = {{"TSR", "SIG", 4}};
  p.read_errors = {{'A', "\\X.LIB", 7, 4, 1}};
  p.kill = vm::KillFault{12};
  vm::Profile q = vm::parse_profile(vm::dump_profile(p), "/state.toml");
  // Comparing the dumps covers whatever the dump writes, but a field it left out would be missing
  // from both sides. The checks below therefore look at some of the values directly.
  EXPECT_EQ(vm::dump_profile(q), vm::dump_profile(p));
  EXPECT_EQ(q.drives[0].current, 2u);
  EXPECT_EQ(q.drives[0].cwd, "SETUP");
  EXPECT_TRUE(q.drives[0].write_images);
  EXPECT_EQ(q.current_drive, 'A');
}

}  // namespace
