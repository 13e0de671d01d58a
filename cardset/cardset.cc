#include "cardset/cardset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/runtime.h"

namespace cardset {
namespace {

// --- The card's configuration ports ---------------------------------------------

constexpr std::uint16_t kIndexPort = 0x200;
constexpr std::uint16_t kDataPort = 0x201;

// The configuration wake-up sequence: two letter codes and a zero byte, one
// to each of the ports 204h, 205h and 206h.
constexpr std::uint16_t kWakePort = 0x204;
constexpr std::uint8_t kWakeFirst = 'K';
constexpr std::uint8_t kWakeSecond = 'V';
constexpr std::uint8_t kWakeLast = 0x00;

constexpr std::uint8_t kReadBackRegister = 2;  // read-back port >> 2
constexpr std::uint8_t kScsiRomRegister = 14;  // SCSI address and enable, joystick speed, ROM size
constexpr std::uint8_t kSwitchRegister = 15;   // the S switch (bit 7) and the D switch (bit 6)
constexpr std::uint8_t kSwitchS = 0x80, kSwitchD = 0x40;
constexpr std::uint8_t kFirstFunctionRegister = 16, kLastFunctionRegister = 25;

// Standard addresses of COM1 to COM4; the BIOS data area lists the ports
// present at 40h:0000 to 40h:0006.
constexpr std::array<std::uint16_t, 4> kComPorts = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint16_t kBiosDataSegment = 0x40;

constexpr std::uint16_t kMaxReadBackPort = 0x3FF;
constexpr std::size_t kSettingsLineRead = 79;    // characters per read of the settings file
constexpr std::size_t kSettingsLineKept = 4096;  // of one line, however long

enum class Switch { kNone, kEnable, kDisable };

// The state of one run.
struct Tool {
  std::uint16_t read_back = 0;
  bool read_back_given = false;  // by the R option
  Switch s_switch = Switch::kNone;
  Switch d_switch = Switch::kNone;
};

// --- Register access --------------------------------------------------------------

void plain_write(std::uint8_t reg, std::uint8_t value) {
  ports::outp(kIndexPort, reg);
  ports::outp(kDataPort, value);
}

// reg := (reg AND keep) OR set, the old value read through the read-back port.
void modify(const Tool& tool, std::uint8_t reg, std::uint8_t keep, std::uint8_t set) {
  ports::outp(kIndexPort, reg);
  const std::uint8_t old = ports::inp(tool.read_back);
  ports::outp(kIndexPort, reg);
  ports::outp(kDataPort, static_cast<std::uint8_t>((old & keep) | set));
}

// A value the setting does not accept.
[[noreturn]] void reject() {
  ports::inp(kIndexPort);
  rt::exit(kUsage);
}

// --- The settings -----------------------------------------------------------------

struct Choice {
  std::string_view text;
  std::uint8_t code;
};

struct Mask {
  std::uint8_t reg, keep;
};

// One setting of the card. With a base register, the code goes there and
// `reg` gets fixed flag bits; without one, the code goes into `reg`'s field.
// A setting without disable masks has no disabled state.
struct Setting {
  std::span<const Choice> choices;
  int base_reg;  // -1: none
  std::uint8_t reg, keep, set;
  std::span<const Mask> disable;
};

constexpr Choice kKevoBaseChoices[] = {{"290", 0xA4}, {"280", 0xA0}, {"2A0", 0xA8}, {"2B0", 0xAC}};
constexpr Choice kKevoIrqChoices[] = {{"10", 4}, {"11", 5}, {"12", 6}};
constexpr Choice kKevoDmaChoices[] = {{"5", 0x10}, {"6", 0x18}};
constexpr Choice kSbBaseChoices[] = {{"220", 0x88}, {"240", 0x90}};
constexpr Choice kSbIrqChoices[] = {{"7", 3}, {"5", 2}, {"9", 1}, {"2", 1}};
constexpr Choice kSbDmaChoices[] = {{"1", 0x18}, {"0", 0x10}};
constexpr Choice kMidiBaseChoices[] = {{"330", 0xCC}, {"320", 0xC8}};
constexpr Choice kMidiIrqChoices[] = {{"9", 1}, {"2", 1}, {"5", 2}, {"7", 3}};
// Each ROM window pairs with one port address; both select the same field.
constexpr Choice kScsiBaseChoices[] = {{"CA000", 0x34}, {"C8000", 0x24}, {"CE000", 0x14},
                                       {"DE000", 0x04}, {"330", 0x34},   {"320", 0x24},
                                       {"310", 0x14},   {"300", 0x04}};
constexpr Choice kScsiIrqChoices[] = {{"11", 5}, {"10", 4}, {"12", 6}};
constexpr Choice kAdlibBaseChoices[] = {{"388", 0xE2}};
constexpr Choice kJoystickBaseChoices[] = {{"200", 0x80}};
constexpr Choice kJoystickSpeedChoices[] = {{"FAST", 0}, {"NORMAL", 0x08}};
constexpr Choice kRomSizeChoices[] = {{"512", 0}, {"1024", 0x40}};

constexpr Mask kKevoBaseOff[] = {{17, 0x88}};
constexpr Mask kKevoIrqOff[] = {{17, 0xF8}};
constexpr Mask kKevoDmaOff[] = {{17, 0xEF}};
constexpr Mask kSbBaseOff[] = {{19, 0x88}};
constexpr Mask kSbIrqOff[] = {{19, 0xF8}};
constexpr Mask kSbDmaOff[] = {{19, 0xEF}};
constexpr Mask kMidiBaseOff[] = {{23, 0x88}};
constexpr Mask kMidiIrqOff[] = {{23, 0xF8}};
constexpr Mask kScsiBaseOff[] = {{kScsiRomRegister, 0xFB}, {25, 0xF8}};
constexpr Mask kScsiIrqOff[] = {{25, 0xF8}};
constexpr Mask kAdlibBaseOff[] = {{21, 0x9F}};
constexpr Mask kJoystickBaseOff[] = {{25, 0x9F}};

constexpr Setting kKevoBase{kKevoBaseChoices, 16, 17, 0xBF, 0xA0, kKevoBaseOff};
constexpr Setting kKevoIrq{kKevoIrqChoices, -1, 17, 0xF8, 0, kKevoIrqOff};
constexpr Setting kKevoDma{kKevoDmaChoices, -1, 17, 0xE7, 0, kKevoDmaOff};
constexpr Setting kSbBase{kSbBaseChoices, 18, 19, 0xDF, 0xC0, kSbBaseOff};
constexpr Setting kSbIrq{kSbIrqChoices, -1, 19, 0xF8, 0, kSbIrqOff};
constexpr Setting kSbDma{kSbDmaChoices, -1, 19, 0xE7, 0, kSbDmaOff};
constexpr Setting kMidiBase{kMidiBaseChoices, 22, 23, 0x3F, 0x20, kMidiBaseOff};
constexpr Setting kMidiIrq{kMidiIrqChoices, -1, 23, 0xF8, 0, kMidiIrqOff};
constexpr Setting kScsiBase{kScsiBaseChoices, -1, kScsiRomRegister, 0xCF, 0, kScsiBaseOff};
constexpr Setting kScsiIrq{kScsiIrqChoices, -1, 25, 0xF8, 0, kScsiIrqOff};
constexpr Setting kAdlibBase{kAdlibBaseChoices, 20, 21, 0xBF, 0xA0, kAdlibBaseOff};
constexpr Setting kJoystickBase{kJoystickBaseChoices, 24, 25, 0x3F, 0x20, kJoystickBaseOff};
constexpr Setting kJoystickSpeed{kJoystickSpeedChoices, -1, kScsiRomRegister, 0xF7, 0, {}};
constexpr Setting kRomSize{kRomSizeChoices, -1, kScsiRomRegister, 0xBF, 0, {}};

// An empty value or "NONE" disables a setting that has a disabled state;
// anything else must be one of the setting's texts.
void apply(const Tool& tool, const Setting& s, std::string_view value) {
  if (!s.disable.empty() && (value.empty() || value == "NONE")) {
    for (const Mask& m : s.disable) modify(tool, m.reg, m.keep, 0);
    return;
  }
  const Choice* found = nullptr;
  for (const Choice& c : s.choices) {
    if (c.text == value) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) reject();
  if (s.base_reg >= 0) {
    plain_write(static_cast<std::uint8_t>(s.base_reg), found->code);
    modify(tool, s.reg, s.keep, s.set);
  } else {
    modify(tool, s.reg, s.keep, static_cast<std::uint8_t>(s.set | found->code));
  }
}

void disable_all() {
  plain_write(kScsiRomRegister, 0);
  for (std::uint8_t r = kFirstFunctionRegister; r <= kLastFunctionRegister; ++r) plain_write(r, 0);
}

// The handler table: 0 reads a settings file, 1-15 are the named settings
// (SCSI_BASE and CD-ROM share one), 16 disables everything. A number n of
// 10 or more on the command line selects entry n + 1; settings-file name k
// selects entry k + 1.
enum class Action { kSettingsFile, kSetting, kDisableAll };
struct Handler {
  Action action;
  const Setting* setting = nullptr;
};
constexpr std::size_t kHandlerCount = 17;
constexpr std::array<Handler, kHandlerCount> kHandlers = {{
    {Action::kSettingsFile},
    {Action::kSetting, &kKevoBase},
    {Action::kSetting, &kKevoIrq},
    {Action::kSetting, &kKevoDma},
    {Action::kSetting, &kSbBase},
    {Action::kSetting, &kSbIrq},
    {Action::kSetting, &kSbDma},
    {Action::kSetting, &kMidiBase},
    {Action::kSetting, &kMidiIrq},
    {Action::kSetting, &kScsiBase},
    {Action::kSetting, &kScsiBase},
    {Action::kSetting, &kScsiIrq},
    {Action::kSetting, &kAdlibBase},
    {Action::kSetting, &kJoystickBase},
    {Action::kSetting, &kJoystickSpeed},
    {Action::kSetting, &kRomSize},
    {Action::kDisableAll},
}};
// Names in the settings file, in the order of entries 1 to 15.
constexpr std::array<std::string_view, kHandlerCount - 2> kSettingNames = {
    "KEVO_BASE", "KEVO_IRQ",   "KEVO_DMA",      "SB_BASE",        "SB_IRQ",
    "SB_DMA",    "MIDI_BASE",  "MIDI_IRQ",      "SCSI_BASE",      "CD-ROM",
    "SCSI_IRQ",  "ADLIB_BASE", "JOYSTICK_BASE", "JOYSTICK_SPEED", "ROM_SIZE"};
constexpr int kLastSettingNumber = 15;

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void read_settings_file(const Tool& tool, const std::string& name);

void run_handler(const Tool& tool, std::size_t entry, const std::string& value) {
  const Handler& h = kHandlers[entry];
  switch (h.action) {
    case Action::kSettingsFile:
      read_settings_file(tool, value);
      break;
    case Action::kSetting:
      apply(tool, *h.setting, value);
      break;
    case Action::kDisableAll:
      disable_all();
      break;
  }
}

// --- The card settings file -----------------------------------------------------

// One line: "key [blanks and =] value [; comment]". Spaces and tabs are
// blanks; a key that is not a setting name is ignored. A key longer than
// any setting name never matches, so it needs no limit of its own.
void settings_line(const Tool& tool, std::string line) {
  line.resize(std::min(line.find_first_of(";\n"), line.size()));
  std::replace(line.begin(), line.end(), '\t', ' ');
  const auto key_start = line.find_first_not_of(' ');
  if (key_start == std::string::npos) return;
  const auto key_end = std::min(line.find_first_of(" =", key_start), line.size());
  const std::string key = upper(line.substr(key_start, key_end - key_start));
  const auto value_start = std::min(line.find_first_not_of(" =", key_end), line.size());
  const auto value_end = std::min(line.find(' ', value_start), line.size());
  const std::string value = upper(line.substr(value_start, value_end - value_start));
  for (std::size_t k = 0; k < kSettingNames.size(); ++k) {
    if (kSettingNames[k] == key) {
      run_handler(tool, k + 1, value);
      return;
    }
  }
}

// The next line of the settings file, read in pieces of 79 characters. A
// longer line is one line all the same: its rest belongs to it (a comment
// goes on being a comment) and is never read as a line of its own. Its
// first kSettingsLineKept characters are kept.
bool settings_file_line(rt::Stream& file, std::string& line) {
  line.clear();
  std::string piece;
  bool any = false;
  while (file.gets(piece, kSettingsLineRead + 1)) {
    any = true;
    line += piece.substr(0, kSettingsLineKept - std::min(line.size(), kSettingsLineKept));
    if (piece.ends_with('\n')) break;
  }
  return any;
}

void read_settings_file(const Tool& tool, const std::string& name) {
  auto file = rt::Stream::open(name, "r");
  if (!file) rt::exit(kNoSettingsFile);
  std::string line;
  while (settings_file_line(*file, line)) settings_line(tool, line);
  file->close();
}

// --- Command line -----------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

Switch switch_request(const std::string& option) {
  const char c = option.size() > 2
                     ? static_cast<char>(std::toupper(static_cast<unsigned char>(option[2])))
                     : '\0';
  if (c == 'E') return Switch::kEnable;
  if (c == 'D') return Switch::kDisable;
  rt::exit(kUsage);
}

// One to three hexadecimal digits; what follows them is not examined. The
// card decodes the port in steps of four (register 2 holds it shifted right
// by two), so a port between those steps could never read a register back.
std::uint16_t read_back_option(const std::string& option) {
  unsigned port = 0;
  std::size_t digits = 0;
  for (std::size_t k = 2; k < option.size() && digits < 3; ++k, ++digits) {
    const int h = hex_digit(option[k]);
    if (h < 0) rt::exit(kUsage);
    port = port * 16 + static_cast<unsigned>(h);
  }
  if (digits == 0 || port > kMaxReadBackPort || port % 4 != 0) rt::exit(kUsage);
  return static_cast<std::uint16_t>(port);
}

// "/" or "-", then S, D or R in either case; any other letter is refused.
void parse_option(Tool& tool, const std::string& option) {
  const char letter = option.size() > 1
                          ? static_cast<char>(std::toupper(static_cast<unsigned char>(option[1])))
                          : '\0';
  switch (letter) {
    case 'S':
      tool.s_switch = switch_request(option);
      break;
    case 'D':
      tool.d_switch = switch_request(option);
      break;
    case 'R':
      tool.read_back = read_back_option(option);
      tool.read_back_given = true;
      break;
    default:
      rt::exit(kUsage);
  }
}

// The leading decimal digits of the argument, from 0 to 15.
int setting_number(const std::string& arg) {
  if (arg.empty() || !std::isdigit(static_cast<unsigned char>(arg[0]))) rt::exit(kUsage);
  int n = 0;
  for (std::size_t k = 0; k < arg.size() && std::isdigit(static_cast<unsigned char>(arg[k])); ++k) {
    n = n * 10 + (arg[k] - '0');
    if (n > kLastSettingNumber) rt::exit(kUsage);
  }
  return n;
}

bool is_option(const std::string& arg) { return !arg.empty() && (arg[0] == '/' || arg[0] == '-'); }

// --- The run ----------------------------------------------------------------------

// The first serial port missing from the BIOS table, from COM4 down to COM1.
void choose_read_back_port(Tool& tool) {
  if (tool.read_back_given) return;
  for (std::size_t com = kComPorts.size(); com-- > 0;) {
    if (vm::peekw(kBiosDataSegment, static_cast<std::uint16_t>(com * 2)) == 0) {
      tool.read_back = kComPorts[com];
      return;
    }
  }
  rt::exit(kNoReadBackPort);
}

void wake_card() {
  ports::outp(kWakePort, kWakeFirst);
  ports::outp(kWakePort + 1, kWakeSecond);
  ports::outp(kWakePort + 2, kWakeLast);
}

void update_switches(const Tool& tool) {
  std::uint8_t keep = 0xFF, set = 0;
  auto request = [&](Switch s, std::uint8_t bit) {
    if (s == Switch::kEnable) set |= bit;
    if (s == Switch::kDisable) keep &= static_cast<std::uint8_t>(~bit);
  };
  request(tool.s_switch, kSwitchS);
  request(tool.d_switch, kSwitchD);
  modify(tool, kSwitchRegister, keep, set);
}

}  // namespace

int cardset_main(const std::vector<std::string>& args) {
  Tool tool;
  std::size_t i = 0;
  for (; i < args.size() && is_option(args[i]); ++i) parse_option(tool, args[i]);
  if (i == args.size()) rt::exit(kUsage);
  const int number = setting_number(args[i]);
  const std::string value = i + 1 < args.size() ? upper(args[i + 1]) : std::string();
  choose_read_back_port(tool);
  wake_card();
  plain_write(kReadBackRegister, static_cast<std::uint8_t>(tool.read_back >> 2));
  update_switches(tool);
  run_handler(tool, static_cast<std::size_t>(number < 10 ? number : number + 1), value);
  ports::inp(kIndexPort);
  return kDone;
}

}  // namespace cardset
