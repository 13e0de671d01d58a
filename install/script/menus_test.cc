// The blocks that ask the user: @GetGroups, @GetOption, @GetOption2,
// @GetOutDrive, @GetSubdir and the disk-type question, answered by key
// scripts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/script/compile.h"
#include "install/script/groups.h"
#include "install/script/outdrive.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "platform/cp437.h"
#include "platform/test_support.h"

namespace {

using core_testing::kProject;
using core_testing::lf;
using core_testing::ScriptTest;

// Puts the statements inside the project block, just before @EndProject, so that a test can preset
// selections such as @Group before any menu opens.
std::string project_with(const std::string& statements) {
  return "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"APP\"\r\n" +
         statements + "\r\n@EndProject\r\n";
}

// The user's keys are queued before the script is compiled, and the menus take them as they open.
// The tests then look at the project's variables and at the screens recorded on the way.
class MenuTest : public ScriptTest {
 protected:
  void run(const std::string& script, const std::string& keys) {
    // The parameter hides the fixture's function of the same name, hence this->.
    this->keys(keys);
    ASSERT_EQ(compile_script(script), -1) << screen();
  }
  std::string fails(const std::string& script, const std::string& keys = "{Esc}") {
    this->keys(keys);
    EXPECT_EQ(compile_script(script), 1);  // a fatal error
    return shown();
  }
  // Row `r` of a screen as code-page-437 text, one character a column.
  static std::string row(const std::string& screen, int r) {
    // Each pass moves past one newline, so `at` ends on the first character of row r, counted from
    // 0.
    std::size_t at = 0;
    for (int i = 0; i < r && at != std::string::npos; ++i) at = screen.find('\n', at) + 1;
    const std::string line = screen.substr(at, screen.find('\n', at) - at);
    std::string out;
    // next_utf8 advances pos itself. Each character beyond ASCII, such as a piece of the menu's
    // frame, becomes one '#', so that an index into the result is a screen column.
    for (std::size_t pos = 0; pos < line.size();) {
      const auto u = cp437::next_utf8(line, pos);
      out += u && *u < 0x80 ? static_cast<char>(*u) : '#';
    }
    return out;
  }
  // Looks through all the recorded screens, because a message may already be gone from the last
  // one when the script ends.
  bool on_some_screen(const std::string& text) const {
    for (const auto& s : screens()) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The lower-case b is deliberate input: get_groups turns letters into capitals before it uses
// them.
const std::string kGroups =
    "@GetGroups\r\nPick one:\r\n@Set A = \"Aye\"\r\n@Set b = \"Bee\"\r\n@Set C = \"Sea\"\r\n"
    "@EndGroups\r\n";

// Group A is preset by the project. The first menu adds B with one {Down} and the second adds C
// with two, each opening on its first item.
TEST_F(MenuTest, GroupMenuAddsTheChosenGroup) {
  for (const auto& script : {project_with("@Group = \"a\"") + kGroups + kGroups}) {
    for (const auto& text : {script, lf(script)}) {
      run(text, "{Down}{Enter}{Down}{Down}{Enter}");
      EXPECT_EQ(project_.groups, "ABC");
      // The place follows from run_menu: width(1) is 3 - 1 + 4 = 6 and left is (80 - 6) / 2 = 37.
      // Both edge columns belong to the menu, so seven characters are compared.
      const std::string first = screens().front();
      EXPECT_EQ(row(first, 1).substr(0, 9), "Pick one:");
      // Six columns wide (the longest item, less one, and four), centred on row 5.
      EXPECT_EQ(row(first, 5).substr(37, 7), "  Aye  ");
    }
  }
}

TEST_F(MenuTest, CheckBoxesStartAsTheSetSays) {
  // Items before @CheckBox start unchecked even when their group is
  // selected; the others start as the set says.
  const std::string script =
      project_with("@Group = \"AB\"") +
      "@GetGroups @Set B = \"Bee\" @CheckBox @Set A = \"Aye\" @Set C = \"Sea\" @EndGroups\r\n";
  // The boxes start as Bee off, Aye on, Sea off, with the cursor on Bee. Enter alone gives "A",
  // because apply() removes the group of each unticked box, B included. The keys y and T tick all
  // boxes, n and U clear them, and s swaps each one, giving "BC". Space, +, - and * act on the
  // current item only.
  const struct {
    const char* keys;
    const char* groups;
  } cases[] = {
      {"{Enter}", "A"},       {"{Space}{Enter}", "AB"}, {"y{Enter}", "ABC"},
      {"T{Enter}", "ABC"},    {"n{Enter}", ""},         {"U{Enter}", ""},
      {"s{Enter}", "BC"},     {"{Down}-{Enter}", ""},   {"{Down}{Down}+{Enter}", "AC"},
      {"{Down}*{Enter}", ""},
  };
  for (const auto& c : cases) {
    run(script, c.keys);
    EXPECT_EQ(project_.groups, c.groups) << c.keys;
  }
  // Run once more with Enter alone, so that the first recorded screen shows the boxes in their
  // starting state.
  run(script, "{Enter}");
  const std::string menu = screens().front();
  EXPECT_NE(row(menu, 5).find("Bee  NO "), std::string::npos) << row(menu, 5);
  EXPECT_NE(row(menu, 6).find("Aye  YES"), std::string::npos) << row(menu, 6);
  EXPECT_NE(row(menu, 7).find("Sea  NO "), std::string::npos) << row(menu, 7);
}

TEST_F(MenuTest, OptionMenuScrollsPastTheRowsThatFit) {
  std::string block = "@GetOption\r\n";
  for (int i = 1; i <= 14; ++i)
    block += "@Option " + std::to_string(i) + " = \"Option " + std::to_string(i) + "\"\r\n";
  block += "@EndOption\r\n";
  // Fourteen items exceed kMaxVisible, so the menu spans rows 5 to 5 + 12 = 17. {PgDn} goes to the
  // last row showing, which is item 13, not to the end of the list.
  run(kProject + block, "{PgDn}{Enter}");
  EXPECT_EQ(project_.options, (std::vector<std::uint16_t>{13}));
  // 13 rows show, the 14th waits below.
  const std::string menu = screens().front();
  EXPECT_NE(row(menu, 17).find("Option 13"), std::string::npos);
  EXPECT_EQ(menu.find("Option 14"), std::string::npos);
  run(kProject + block, "{End}{Enter}");
  // Only 14 is selected: the 13 chosen in the run before does not carry over into a new compile.
  EXPECT_EQ(project_.options, (std::vector<std::uint16_t>{14}));
}

// The remembered position is an index, not an option number. Two {Down} keys choose index 2 (30),
// and the second menu opens there and gives 300. The third has only two items, so the cursor falls
// back to the last, 8, and highcursor() ends as 1. The expected list has the newest option first.
TEST_F(MenuTest, GetOption2OpensOnTheItemChosenLast) {
  const std::string script =
      kProject +
      "@GetOption2 @Option 10 = \"ten\" @Option 20 = \"twenty\" @Option 30 = \"thirty\" "
      "@EndOption\r\n"
      "@GetOption2 @Option 100 = \"a\" @Option 200 = \"b\" @Option 300 = \"c\" @EndOption\r\n"
      "@GetOption2 @Option 7 = \"x\" @Option 8 = \"y\" @EndOption\r\n";
  for (const auto& text : {script, lf(script)}) {
    run(text, "{Down}{Down}{Enter}{Enter}{Enter}");
    EXPECT_EQ(project_.options, (std::vector<std::uint16_t>{8, 300, 30}));
    EXPECT_EQ(highcursor(), 1);
  }
}

TEST_F(MenuTest, ItemLimits) {
  std::string groups27 = "@GetGroups";
  // Letters repeat after Z, so the 27th item is A again: the limit counts items, not different
  // letters. The 601 options below likewise all share one number.
  for (int i = 0; i < 27; ++i) groups27 += " @Set " + std::string(1, 'A' + i % 26) + " = \"g\"";
  std::string options601 = "@GetOption";
  for (int i = 0; i < 601; ++i) options601 += " @Option 1 = \"o\"";
  // There are two separate limits. An item's own text may have 76 characters, or 73 with check
  // boxes, so 77 and 74 fail. The menu's width is checked after that: an option of 72 characters
  // makes 72 + 4 = 76, which is already too wide.
  const struct {
    std::string block;
    const char* message;
  } cases[] = {
      {groups27 + " @EndGroups", "only 26 groups are allowed\n"},
      {options601 + " @EndOption", "Too many options in one @GetOption block; limit is 600\n"},
      {"@GetGroups @Set A = \"" + std::string(77, 'x') + "\" @EndGroups", "string too long\n"},
      {"@GetGroups @CheckBox @Set A = \"" + std::string(74, 'x') + "\" @EndGroups",
       "string too long\n"},
      {"@GetOption @Option 1 = \"" + std::string(72, 'x') + "\" @EndOption",
       "@OPTION string too long\n"},
      {"@GetGroups @Set 1 = \"x\" @EndGroups",
       "Line: 7 Syntax Error:\n\"a group designation letter\" expected but not found\n"},
      {"@GetGroups text @EndGroups", "Line: 7 Syntax Error:\n\"@SET\" expected but not found\n"},
      {"@GetOption @EndOption", "Line: 7 Syntax Error:\n\"@OPTION\" expected but not found\n"},
      {"@GetOption", "Line: 7 Syntax Error:\n\"end of file\" was not expected\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(kProject + c.block), c.message) << c.block;
  // A group menu too wide is only a warning.
  run(kProject + "@GetGroups @Set A = \"" + std::string(73, 'x') + "\" @EndGroups\r\n", "x{Enter}");
  // The width is 73 - 1 + 4 = 76, the first that get_groups warns about. The x answers the
  // warning, and the menu then still opens and takes the Enter.
  EXPECT_TRUE(on_some_screen("WARNING: @SET string too long"));
  EXPECT_EQ(project_.groups, "A");
}

// @LocalWindow's point centres the menu there, kept on the screen.
TEST_F(MenuTest, LocalWindowPlacesTheMenu) {
  // With three items and a width of 6, run_menu subtracts 1 from the row and 3 from the column.
  // Point 20, 70 gives 19, 67; point 1, 1 would give 0, -2 and is held at 2, 2.
  const struct {
    int row, col;
    int top, left;
  } cases[] = {{20, 70, 19, 67}, {1, 1, 2, 2}, {12, 40, 11, 37}};
  for (const auto& c : cases) {
    // get_groups is called directly, so the text starts after the @GetGroups word. The point is
    // set by hand before the call, since run_menu reads it there; 0 in both would mean that none
    // was given.
    open_script("@Set A = \"Aye\" @Set B = \"Bee\" @Set C = \"Sea\" @EndGroups");
    local_row() = static_cast<std::uint16_t>(c.row);
    local_col() = static_cast<std::uint16_t>(c.col);
    keys("{Enter}");
    EXPECT_EQ(exit_code([&] { get_groups(h_, project_); }), -1);
    const std::string menu = screens().front();
    EXPECT_EQ(row(menu, c.top).substr(static_cast<std::size_t>(c.left), 5), "  Aye") << c.row;
    // The cell diagonally above the top left item must be a piece of the frame, which row() gives
    // as '#'.
    EXPECT_EQ(row(menu, c.top - 1)[static_cast<std::size_t>(c.left - 1)], '#') << c.row;
  }
}

class OutDriveTest : public MenuTest {
 protected:
  // A: and B: floppy drives (A: empty), C: and E: fixed (C: with `c_free`
  // bytes free when given), D: missing.
  void drives(std::optional<std::uint64_t> c_free = std::nullopt) {
    vm::Profile p;
    // B: and E: are directories inside the one that serves as C:, and they are made before the
    // profile names them.
    tmp_.dir("b");
    tmp_.dir("e");
    p.drives.push_back(testing_support::removable_drive('A', {""}));
    p.drives.push_back(testing_support::removable_drive('B', {(tmp_ / "b").string()}));
    auto c = testing_support::fixed_drive('C', tmp_.path());
    c.free_bytes = c_free;
    p.drives.push_back(c);
    p.drives.push_back(testing_support::fixed_drive('E', tmp_ / "e"));
    // The machine starts from this profile, so the drive list must be complete by now.
    boot(p);
  }
  char outdrive() const { return static_cast<char>(project_.outdrive->byte_value); }
};

// The project names D:, which does not exist. The drives are listed without a gap for it: A: is on
// row 5, C: on row 7 and E: directly below on row 8.
TEST_F(OutDriveTest, MenuOfTheExistingDrives) {
  drives();
  const std::string project =
      "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = D @Subdir = \"APP\"\r\n"
      "@EndProject\r\n";
  run(project + "@GetOutDrive Where?\r\n@EndOutDrive\r\n", "{Enter}");
  EXPECT_EQ(outdrive(), 'C');  // the menu opened on the drive below D:
  std::string menu = screens().front();
  EXPECT_EQ(row(menu, 5).substr(34, 11), "  Drive A: ");
  EXPECT_EQ(row(menu, 7).substr(34, 11), "  Drive C: ");
  EXPECT_EQ(row(menu, 8).substr(34, 11), "  Drive E: ");
  // Suppressed letters are accepted in either case. With A: and B: gone the menu still opens on
  // C:, and one {Down} reaches E:.
  const std::string suppressed =
      project + "@GetOutDrive @Suppress A\r\n@Suppress b @EndOutDrive\r\n";
  for (const auto& text : {suppressed, lf(suppressed)}) {
    run(text, "{Down}{Enter}");
    EXPECT_EQ(outdrive(), 'E');
    menu = screens().front();
    EXPECT_EQ(menu.find("Drive A:"), std::string::npos);
    EXPECT_EQ(menu.find("Drive B:"), std::string::npos);
  }
  // An empty floppy drive is taken: its disk is asked for later.
  run(project + "@GetOutDrive @EndOutDrive\r\n", "{Home}{Enter}");
  EXPECT_EQ(outdrive(), 'A');
  // Another drive variable can be the target.
  run("@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = E @Subdir = \"APP\"\r\n"
      "@EndProject\r\n"
      "@DefineVars @Drive @TO = E @EndVars\r\n@GetOutDrive @TO @EndOutDrive\r\n",
      "{Up}{Enter}");
  // The answer goes to the variable named in the block, and the project's own output drive stays
  // E:. {Up} from E: lands on C:, as D: is missing.
  EXPECT_EQ(var(project_, "@TO").byte_value, 'C');
  EXPECT_EQ(outdrive(), 'E');
  EXPECT_EQ(fails(project + "@GetOutDrive @Suppress 1 @EndOutDrive\r\n"),
            "Line: 3 Syntax Error:\n\"1 as a parameter to @SUPPRESS\" expected but not found\n");
}

// C: has no free bytes, so choosing it brings a message instead of an answer. The x dismisses
// that, and the menu comes back for {Down} to reach E:.
TEST_F(OutDriveTest, DriveWithoutRoomIsRefused) {
  drives(0);
  run(kProject + "@GetOutDrive @EndOutDrive\r\n", "{Enter}x{Down}{Enter}");
  EXPECT_EQ(outdrive(), 'E');
  EXPECT_TRUE(on_some_screen("You do not appear to have the minimum access rights to"));
  EXPECT_TRUE(on_some_screen("drive C: which are required for installation."));
  keys("{Enter}{Esc}x");
  // Compiled directly because run() insists on -1. Exit code 3 tells a user's Esc from a fatal
  // error, which gives 1.
  EXPECT_EQ(compile_script(kProject + "@GetOutDrive @EndOutDrive\r\n"), 3);  // Esc
}

// Whatever is typed, the stored directory is in upper case with a backslash at both ends, and an
// empty answer is the root, "\". {Esc} clears the default standing in the field, {Enter} alone
// accepts it, and {End} lets the user add to it: "sw" and "\x" become \SW\X\.
TEST_F(MenuTest, SubdirectoryAnswersInEveryForm) {
  const struct {
    const char* block;
    const char* keys;
    const char* subdir;
  } cases[] = {
      {"@GetSubdir @EndSubdir", "{Esc}tools{Enter}", "\\TOOLS\\"},
      {"@GetSubdir @EndSubdir", "{Esc}\\tools\\{Enter}", "\\TOOLS\\"},
      {"@GetSubdir @EndSubdir", "{Esc}{Enter}", "\\"},
      {"@GetSubdir @EndSubdir", "{Enter}", "\\APP\\"},
      {"@GetDir @Default = \"sw\\\\drv\" @EndSubdir", "{Enter}", "\\SW\\DRV\\"},
      {"@GetSubdir @Default = \"sw\" @EndSubdir", "{End}\\x{Enter}", "\\SW\\X\\"},
  };
  for (const auto& c : cases) {
    const std::string script = project_with("") + c.block + "\r\n";
    for (const auto& text : {script, lf(script)}) {
      run(text, c.keys);
      EXPECT_EQ(project_.subdir->string_value, c.subdir) << c.block << " " << c.keys;
    }
  }
  // @Prompt's text takes the place of the standard question, which the next run, without @Prompt,
  // shows.
  run(project_with("") + "@GetSubdir @Prompt = \" Where to? \" @EndSubdir\r\n", "{Enter}");
  EXPECT_TRUE(on_some_screen("Where to?"));
  run(project_with("") + "@GetSubdir @EndSubdir\r\n", "{Enter}");
  EXPECT_TRUE(on_some_screen("Please Enter The Subdirectory Name:"));
  run(project_with("") +
          "@DefineVars @Dir @OTHER = \"\\\\OLD\" @EndVars\r\n@GetSubdir @OTHER @EndSubdir\r\n",
      "{Esc}new{Enter}");
  // With a variable named, only that one changes; the project's own @Subdir keeps \APP\.
  EXPECT_EQ(var(project_, "@OTHER").string_value, "\\NEW\\");
  EXPECT_EQ(project_.subdir->string_value, "\\APP\\");
}

// A network drive's kind is unknown: the first file sent there asks.
TEST_F(MenuTest, DiskTypeQuestion) {
  vm::Profile p;
  vm::DriveSpec d = testing_support::fixed_drive('D', tmp_.path());
  d.kind = vm::DriveKind::kRemote;
  p.drives.push_back(d);
  const std::string disk = "@DefineDisk @Label = \"L\" @File F @Out D:\\*.* @EndDisk\r\n";
  // The first item of the question means a hard disk (0), the second a removable one (1).
  // @AssumeHardDisk settles it without asking: 1 gives 0 and -1 gives 1.
  const struct {
    const char* assume;
    const char* keys;
    int removable;
  } cases[] = {{"", "{Enter}", 0},
               {"", "{Down}{Enter}", 1},
               {"@AssumeHardDisk = 1\r\n", "", 0},
               {"@AssumeHardDisk = (-1)\r\n", "", 1}};
  for (const auto& c : cases) {
    // Booted anew for each case, because the drive table keeps the answer. Index 3 is D:, counting
    // from A: as 0, and -1 there means not yet known.
    boot(p);
    EXPECT_EQ(i_drive_table(3).removable, -1);
    run(kProject + c.assume + disk, c.keys);
    EXPECT_EQ(i_drive_table(3).removable, c.removable) << c.assume << c.keys;
    // The list of output disks exists only for a removable drive.
    EXPECT_EQ(i_drive_table(3).out_disks != nullptr, c.removable == 1);
    // A case supplies keys exactly when the question is expected, so an empty key string also
    // states that nothing may be asked.
    EXPECT_EQ(on_some_screen("Please select the disk type of output disk D:"), *c.keys != 0);
  }
}

}  // namespace
