/*
 * Checks the tool by what a run leaves on a simulated card: the saved registers, the exit code and
 * the trace of port accesses. Tables of argument lists go through the fixture's run, which resets
 * the card file and the trace, boots a machine and calls cardset_main inside the test process. The
 * two files are then read back and compared, and they must be read before the next run replaces
 * them. The last test starts the built program through the shell instead, to cover how the state
 * file is loaded and saved.
 */
#include "cardset/cardset.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/card.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;
using Args = std::vector<std::string>;
using Changes = std::map<int, std::uint8_t>;

// The two patterns are bitwise complements, so a bit that a setting forces to the value it already
// has under one of them changes under the other. Setting 3 with value 6 turns 5A into (5A and E7)
// or 18 = 5A, which looks like no write at all, while A5 becomes BD.
constexpr std::uint8_t P = 0x5A, Q = 0xA5;  // register patterns the card starts with

// One run of cardset on a machine whose card holds `initial` in every
// register; C: is a folder of its own.
class CardsetTest : public ::testing::Test {
 protected:
  // Removing the old trace and refilling the card file keeps one table row from affecting the
  // next. The default serial ports leave COM3 and COM4 absent, and as the tool searches from COM4
  // down, it reads back through 2E8h unless a row says otherwise.
  int run(const Args& args, std::uint8_t initial, std::vector<std::uint16_t> com = {0x3F8, 0x2F8}) {
    fs::remove(trace_file());
    card::Registers regs;
    regs.fill(initial);
    card::save_registers(card_file(), regs);
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', tmp_.dir("C"))};
    p.card_state = card_file().string();
    p.port_trace = trace_file().string();
    p.com = std::move(com);
    vm::boot(p);
    try {
      // An error inside the tool arrives as an ExitRequest exception, a normal end as a return
      // value. Both become a plain code here, so one comparison serves accepted and refused
      // arguments.
      return cardset::cardset_main(args);
    } catch (const rt::ExitRequest& e) {
      return e.code;
    }
  }
  // The registers `initial` would become with `changes`, as hex().
  static std::string expected(std::uint8_t initial, const Changes& changes) {
    // Registers not named in the changes must still hold the initial value, so a stray write to
    // some other register fails the comparison too.
    card::Registers r;
    r.fill(initial);
    for (const auto& [reg, value] : changes) r[static_cast<std::size_t>(reg)] = value;
    return hex(r);
  }
  // Registers as "00:5A 01:5A ...", readable in a failure message.
  static std::string hex(const card::Registers& r) {
    // Register numbers are printed in decimal and values in hexadecimal. The port trace shows the
    // index in hexadecimal, so 17 here is the register selected by "out 200 11" there.
    std::string s;
    for (std::size_t i = 0; i < r.size(); ++i) {
      char item[32];
      std::snprintf(item, sizeof item, "%s%02zu:%02X", i ? " " : "", i, r[i]);
      s += item;
    }
    return s;
  }
  // Reads the state file and not memory, so a run that ended early through rt::exit must have its
  // writes in that file as well.
  std::string registers() const { return hex(card::load_registers(card_file())); }
  std::string trace() const { return slurp(trace_file()); }
  fs::path card_file() const { return tmp_ / "card"; }
  fs::path trace_file() const { return tmp_ / "ports.txt"; }
  TempDir tmp_;
};

// A row with a refused value has code 1 and no changes of its own. Register 2 still changes,
// because the read-back port is programmed before the value is looked at.
struct Case {
  Args args;
  std::uint8_t initial;
  int code;
  Changes changes;  // besides register 2 := 2E8h >> 2
};

// Every setting with each accepted value and a refused one, the switches
// and the forms of the setting number. The card starts with P (or Q, where
// P would hide a change) in every register.
TEST_F(CardsetTest, SettingsProgramTheirRegisters) {
  // Expected values follow from the masks: for 1 290, register 16 takes the code A4 and register
  // 17 becomes (5A and BF) or A0 = BA. Disabling setting 9 needs Q, since clearing bit 2 of
  // register 14 gives A5 to A1 but leaves 5A as it was. In the last rows, "junk" follows three
  // digits that already complete the port, and "02x" counts as 2 because reading stops at the
  // first character that is no digit.
  const Case cases[] = {
      {{"1", "290"}, P, 0, {{16, 0xA4}, {17, 0xBA}}},
      {{"1", "280"}, P, 0, {{16, 0xA0}, {17, 0xBA}}},
      {{"1", "2a0"}, P, 0, {{16, 0xA8}, {17, 0xBA}}},
      {{"1", "2B0"}, P, 0, {{16, 0xAC}, {17, 0xBA}}},
      {{"1", "none"}, P, 0, {{17, 0x08}}},
      {{"1"}, P, 0, {{17, 0x08}}},
      {{"1", "300"}, P, 1, {}},
      {{"2", "10"}, P, 0, {{17, 0x5C}}},
      {{"2", "11"}, P, 0, {{17, 0x5D}}},
      {{"2", "12"}, P, 0, {{17, 0x5E}}},
      {{"2", "NONE"}, P, 0, {{17, 0x58}}},
      {{"2", "5"}, P, 1, {}},
      {{"3", "5"}, P, 0, {{17, 0x52}}},
      {{"3", "6"}, Q, 0, {{17, 0xBD}}},
      {{"3"}, P, 0, {{17, 0x4A}}},
      {{"3", "7"}, P, 1, {}},
      {{"4", "220"}, P, 0, {{18, 0x88}, {19, 0xDA}}},
      {{"4", "240"}, P, 0, {{18, 0x90}, {19, 0xDA}}},
      {{"4", "none"}, P, 0, {{19, 0x08}}},
      {{"4", "230"}, P, 1, {}},
      {{"5", "7"}, P, 0, {{19, 0x5B}}},
      {{"5", "5"}, Q, 0, {{19, 0xA2}}},
      {{"5", "9"}, P, 0, {{19, 0x59}}},
      {{"5", "2"}, P, 0, {{19, 0x59}}},
      {{"5"}, P, 0, {{19, 0x58}}},
      {{"5", "3"}, P, 1, {}},
      {{"6", "1"}, Q, 0, {{19, 0xBD}}},
      {{"6", "0"}, P, 0, {{19, 0x52}}},
      {{"6", "none"}, P, 0, {{19, 0x4A}}},
      {{"6", "3"}, P, 1, {}},
      {{"7", "330"}, P, 0, {{22, 0xCC}, {23, 0x3A}}},
      {{"7", "320"}, P, 0, {{22, 0xC8}, {23, 0x3A}}},
      {{"7", "none"}, P, 0, {{23, 0x08}}},
      {{"7", "300"}, P, 1, {}},
      {{"8", "9"}, P, 0, {{23, 0x59}}},
      {{"8", "2"}, P, 0, {{23, 0x59}}},
      {{"8", "5"}, Q, 0, {{23, 0xA2}}},
      {{"8", "7"}, P, 0, {{23, 0x5B}}},
      {{"8", "none"}, P, 0, {{23, 0x58}}},
      {{"8", "10"}, P, 1, {}},
      {{"9", "CA000"}, P, 0, {{14, 0x7E}}},
      {{"9", "c8000"}, P, 0, {{14, 0x6E}}},
      {{"9", "ce000"}, P, 0, {{14, 0x5E}}},
      {{"9", "DE000"}, P, 0, {{14, 0x4E}}},
      {{"9", "330"}, P, 0, {{14, 0x7E}}},
      {{"9", "320"}, P, 0, {{14, 0x6E}}},
      {{"9", "310"}, P, 0, {{14, 0x5E}}},
      {{"9", "300"}, P, 0, {{14, 0x4E}}},
      {{"9", "none"}, Q, 0, {{14, 0xA1}, {25, 0xA0}}},
      {{"9", "D0000"}, P, 1, {}},
      {{"10", "11"}, P, 0, {{25, 0x5D}}},
      {{"10", "10"}, P, 0, {{25, 0x5C}}},
      {{"10", "12"}, P, 0, {{25, 0x5E}}},
      {{"10", "none"}, P, 0, {{25, 0x58}}},
      {{"10", "9"}, P, 1, {}},
      {{"11", "388"}, P, 0, {{20, 0xE2}, {21, 0xBA}}},
      {{"11", "none"}, P, 0, {{21, 0x1A}}},
      {{"11", "380"}, P, 1, {}},
      {{"12", "200"}, P, 0, {{24, 0x80}, {25, 0x3A}}},
      {{"12"}, P, 0, {{25, 0x1A}}},
      {{"12", "201"}, P, 1, {}},
      {{"13", "fast"}, P, 0, {{14, 0x52}}},
      {{"13", "NORMAL"}, Q, 0, {{14, 0xAD}}},
      {{"13", "none"}, P, 1, {}},
      {{"13"}, P, 1, {}},
      {{"14", "512"}, P, 0, {{14, 0x1A}}},
      {{"14", "1024"}, Q, 0, {{14, 0xE5}}},
      {{"14"}, P, 1, {}},
      {{"14", "none"}, P, 1, {}},
      {{"14", "256"}, P, 1, {}},
      {{"15"},
       P,
       0,
       {{14, 0},
        {16, 0},
        {17, 0},
        {18, 0},
        {19, 0},
        {20, 0},
        {21, 0},
        {22, 0},
        {23, 0},
        {24, 0},
        {25, 0}}},
      // Switches in register 15, the read-back port and the setting number.
      {{"/se", "2", "10"}, P, 0, {{15, 0xDA}, {17, 0x5C}}},
      {{"-Sd", "2", "10"}, Q, 0, {{15, 0x25}, {17, 0xA4}}},
      {{"/De", "2", "10"}, Q, 0, {{15, 0xE5}, {17, 0xA4}}},
      {{"/dD", "2", "10"}, P, 0, {{15, 0x1A}, {17, 0x5C}}},
      {{"-sE", "/Dd", "2", "10"}, P, 0, {{15, 0x9A}, {17, 0x5C}}},
      {{"/r3e8", "2", "10"}, P, 0, {{2, 0xFA}, {17, 0x5C}}},
      {{"/R2E8junk", "2", "10"}, P, 0, {{17, 0x5C}}},
      {{"02x", "10", "ignored"}, P, 0, {{17, 0x5C}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args, c.initial), c.code);
    Changes changes = c.changes;
    // emplace does nothing when the key exists, so the /r3e8 row keeps its own FA (3E8h >> 2)
    // while the other rows get BA (2E8h >> 2).
    changes.emplace(2, 0xBA);
    EXPECT_EQ(registers(), expected(c.initial, changes));
    // Success and a refused value both finish with a read of the index port, so this holds for
    // rows with code 1 too.
    EXPECT_TRUE(trace().ends_with("in 200 FF\n"));
  }
}

// Usage errors end the run before any port is touched.
TEST_F(CardsetTest, UsageErrorsTouchNoPort) {
  // Options and number are parsed completely before the first port access, so a valid /SE ahead of
  // a bad /Q must leave no mark. The long number is refused at its second digit, where 99 exceeds
  // 15, and so cannot overflow. In /R3G8 the bad digit lies within the first three and is
  // examined, unlike text after them.
  const Args cases[] = {
      {},
      {"/SE"},
      {"16"},
      {"99999999999", "1"},
      {"x1", "290"},
      {"/X", "1", "290"},  // no option of ours
      {"-", "1", "290"},
      {"/S", "1", "290"},
      {"/sx", "1", "290"},
      {"/D", "1", "290"},
      {"/R", "1", "290"},
      {"/RG", "1", "290"},
      {"/R3G8", "1", "290"},
      {"/R400", "1", "290"},
      {"/R2E9", "1", "290"},  // between the steps of four the card decodes
      {"/SE", "/Q", "1", "290"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args, P), 1);
    EXPECT_EQ(registers(), expected(P, {}));
    EXPECT_EQ(trace(), "");
  }
}

// The read-back port is the last serial port missing from the BIOS table,
// or the R option's.
TEST_F(CardsetTest, ReadBackPortFromTheSerialPortTable) {
  // The port is compared only when the code is 0, so the 0 in the /R0 row is a real port that the
  // run reads.
  struct PortCase {
    std::vector<std::uint16_t> com;
    Args args;
    int code;
    std::uint16_t port;  // 0: none touched
  };
  // A zero entry or one beyond the end of the list counts as an absent port. With all four present
  // the search fails with code 2, but 16 still gives 1, because the number is checked before the
  // search starts. The R option skips the search, so it may name a port that is in use.
  const PortCase cases[] = {
      {{}, {"2", "10"}, 0, 0x2E8},
      {{0x3F8, 0x2F8, 0x3E8}, {"2", "10"}, 0, 0x2E8},
      {{0x3F8, 0x2F8, 0, 0x2E8}, {"2", "10"}, 0, 0x3E8},
      {{0x3F8, 0, 0x3E8, 0x2E8}, {"2", "10"}, 0, 0x2F8},
      {{0, 0x2F8, 0x3E8, 0x2E8}, {"2", "10"}, 0, 0x3F8},
      {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {"2", "10"}, 2, 0},
      {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {"16"}, 1, 0},
      {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {"/R2E8", "3", "6"}, 0, 0x2E8},
      {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {"/R0", "2", "10"}, 0, 0x000},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.com));
    EXPECT_EQ(run(c.args, Q, c.com), c.code);
    const std::string t = trace();
    if (c.code != 0) {
      EXPECT_EQ(t, "");
      continue;
    }
    // The first read-back is of register 15, which still holds the initial A5, so this line shows
    // that the card answered at the chosen port.
    char in_line[32];
    std::snprintf(in_line, sizeof in_line, "in %03X A5", c.port);
    EXPECT_NE(t.find(in_line), std::string::npos) << t;
    EXPECT_EQ(card::load_registers(card_file())[2], c.port >> 2);
  }
  // This looks at the last row of the table only, so the /R0 row must stay last. The result (A5
  // and F8) or 4 = A4 proves a real read: an old value of FF would have given FC.
  EXPECT_EQ(card::load_registers(card_file())[17], 0xA4);  // read back from port 0 too
}

// The whole conversation with the card, access by access.
TEST_F(CardsetTest, PortProtocol) {
  // Holds only for rows that turn the S switch on and start with zeros in the registers: register
  // 15 then reads 00 and is written as 80. The index is sent again between the read and the write.
  const std::string prologue =
      "out 204 4B\nout 205 56\nout 206 00\n"              // wake-up
      "out 200 02\nout 201 BA\n"                          // read-back port 2E8h
      "out 200 0F\nin 2E8 00\nout 200 0F\nout 201 80\n";  // S switch on
  struct TraceCase {
    Args args;
    int code;
    std::string rest;
  };
  // A base register is written without a read, its companion register is read first. Disabling
  // setting 9 goes through two registers, 14 (0E) and 25 (19). A refused value still ends with the
  // index read, but a settings file that cannot be opened exits directly, so nothing follows the
  // prologue there.
  const TraceCase cases[] = {
      {{"/SE", "/R2E8", "1", "290"},
       0,
       "out 200 10\nout 201 A4\n"
       "out 200 11\nin 2E8 00\nout 200 11\nout 201 A0\n"
       "in 200 FF\n"},
      {{"/se", "9", "none"},
       0,
       "out 200 0E\nin 2E8 00\nout 200 0E\nout 201 00\n"
       "out 200 19\nin 2E8 00\nout 200 19\nout 201 00\n"
       "in 200 FF\n"},
      {{"/sE", "2", "9"}, 1, "in 200 FF\n"},
      {{"/Se", "0", "NOFILE.CFG"}, 4, ""},
      {{"/SE", "0"}, 4, ""},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args, 0), c.code);
    EXPECT_EQ(trace(), prologue + c.rest);
  }
}

// Card settings files: comments, blanks, unknown keys, every name, long
// lines, and a refused value that ends the run at once.
TEST_F(CardsetTest, SettingsFile) {
  struct FileCase {
    std::string text;
    std::uint8_t initial;
    int code;
    Changes changes;
  };
  // The 79 characters before SB_IRQ fill exactly one read, so the setting arrives at the start of
  // the next piece and would change register 19 if pieces were taken as lines. settings_line does
  // not strip a carriage return, so the CR LF row passes only if the stream drops it. Lines before
  // a refused value stay applied, those after it are not reached. In the full file, settings share
  // registers: 17 goes from 5A to BA, BD and finally B5.
  const FileCase cases[] = {
      {"sb_irq   =  5 ; interrupt of the SB part\n", Q, 0, {{19, 0xA2}}},
      {"; a comment\n\n   \nKEVO_BASE=290\n", P, 0, {{16, 0xA4}, {17, 0xBA}}},
      {"FOO=1\nKEVO_IRQ 11\n", P, 0, {{17, 0x5D}}},
      {"SB_IRQ\t=7\nKEVO_IRQ=12\n", P, 0, {{19, 0x5B}, {17, 0x5E}}},  // a tab is a blank
      {"\tSB_IRQ\t7\t; tabs\n", P, 0, {{19, 0x5B}}},
      {"ROM_SIZE == 512 more words\n", P, 0, {{14, 0x1A}}},
      {"cd-rom=ce000\n", P, 0, {{14, 0x5E}}},
      {"MIDI_BASE=\nKEVO_DMA = 5\r\n", P, 0, {{23, 0x08}, {17, 0x52}}},
      // A long line is one line: its rest is no setting, a comment stays one.
      {std::string(79, 'X') + "SB_IRQ=7\n", P, 0, {}},
      {"; " + std::string(77, 'x') + " SB_IRQ = 9\nKEVO_IRQ=12\n", P, 0, {{17, 0x5E}}},
      {"SB_IRQ = 7 ;" + std::string(200, '-') + "\nKEVO_IRQ=12\n", P, 0, {{19, 0x5B}, {17, 0x5E}}},
      {"KEVO_IRQ=10\nSB_IRQ=4\nMIDI_IRQ=9\n", P, 1, {{17, 0x5C}}},
      {"JOYSTICK_SPEED\nKEVO_IRQ=10\n", P, 1, {}},
      {"KEVO_BASE=280\nKEVO_IRQ=11\nKEVO_DMA=5\nSB_BASE=240\nSB_IRQ=9\nSB_DMA=0\n"
       "MIDI_BASE=320\nMIDI_IRQ=7\nSCSI_BASE=300\nSCSI_IRQ=12\nADLIB_BASE=388\n"
       "JOYSTICK_BASE=200\nJOYSTICK_SPEED=FAST\nROM_SIZE=1024\n",
       P,
       0,
       {{14, 0x46},
        {16, 0xA0},
        {17, 0xB5},
        {18, 0x90},
        {19, 0xD1},
        {20, 0xE2},
        {21, 0xBA},
        {22, 0xC8},
        {23, 0x3B},
        {24, 0x80},
        {25, 0x3E}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.text);
    tmp_.file("C/CARD.CFG", c.text);
    // The tool converts the value to upper case before opening it, so this lower-case path reaches
    // CARD.CFG.
    EXPECT_EQ(run({"0", "c:\\card.cfg"}, c.initial), c.code);
    Changes changes = c.changes;
    changes.emplace(2, 0xBA);
    EXPECT_EQ(registers(), expected(c.initial, changes));
    EXPECT_TRUE(trace().ends_with("in 200 FF\n"));
  }
}

// Whole runs of the program whose card keeps its registers in `state`: a
// file that is not a register file is never replaced, and a state that
// could not be saved is an exit code other than 0.
TEST_F(CardsetTest, TheStateFileIsNeverLostInSilence) {
  const fs::path profile = tmp_ / "machine.toml";
  const std::string profile_text = "[card]\nstate = \"" + profile.string() + "\"\n";
  const fs::path document = tmp_.file("NOTES.TXT", "my notes\n");
  // FILE is an ordinary file, so no path below it can be created and saving must fail.
  const fs::path blocked = tmp_.file("FILE", "x") / "card";
  card::Registers regs;
  regs.fill(P);
  card::save_registers(card_file(), regs);
  struct StateCase {
    fs::path state;
    int code;
    const char* message;
  };
  const StateCase cases[] = {
      {profile, 1, "is not a register file; it is left as it is"},
      {document, 1, "is not a register file; it is left as it is"},
      {tmp_.dir("FOLDER"), 1, "is not a register file; it is left as it is"},
      {blocked, 1, "cannot write the register file"},
      {card_file(), 0, ""},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.state.string());
    // The temporary stream is closed at the end of the statement, so the profile is complete on
    // disk before the program starts.
    std::ofstream(tmp_ / "run.toml") << "[card]\nstate = \"" << c.state.string() << "\"\n";
    // Written anew for each row, so damage done by one row is not carried into the next.
    std::ofstream(profile) << profile_text;
    const std::string cmd = (testing_support::bin_dir() / "cardset").string() + " --machine " +
                            (tmp_ / "run.toml").string() + " 5 7 2>" + (tmp_ / "err").string();
    const int status = std::system(cmd.c_str());
    // system returns a wait status, from which the exit code can be taken only after a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_NE(slurp(tmp_ / "err").find(c.message), std::string::npos) << slurp(tmp_ / "err");
    EXPECT_EQ(slurp(profile), profile_text);
    EXPECT_EQ(slurp(document), "my notes\n");
  }
  // Only the last row points at this file: setting 5 with value 7 gives (5A and F8) or 3 = 5B in
  // register 19.
  EXPECT_EQ(registers(), expected(P, {{2, 0xBA}, {19, 0x5B}}));
}

}  // namespace
