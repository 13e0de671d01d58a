/*
 * Converts between script text and BIOS key words in both directions. The parser walks the text
 * once, sending names in braces to named_item and other characters through code page 437 to
 * key_of_char; both routes end in an Item that carries its own script text. That text comes from
 * key_text for keys, and is built in place for media commands. The two directions share the same
 * tables, so a change to a table or to the order of the checks must keep what key_text writes
 * readable by parse.
 */
#include "platform/keyscript.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"

namespace keyscript {
namespace {

// A name as it stands between the braces, with the whole key word it gives.
struct Named {
  const char* name;
  std::uint16_t key;
};

// Keys with names of their own; the first name of a key is the one written.
constexpr Named kNamed[] = {
    {"Enter", kEnter},
    {"Esc", kEsc},
    {"Tab", kTab},
    {"Backspace", kBackspace},
    {"BS", kBackspace},
    {"Space", 0x3920},
    {"Up", kUp},
    {"Down", kDown},
    {"Left", kLeft},
    {"Right", kRight},
    {"Home", kHome},
    {"End", kEnd},
    {"PgUp", kPgUp},
    {"PgDn", kPgDn},
    {"Ins", kIns},
    {"Del", kDel},
    {"F1", 0x3B00},
    {"F2", 0x3C00},
    {"F3", 0x3D00},
    {"F4", 0x3E00},
    {"F5", 0x3F00},
    {"F6", 0x4000},
    {"F7", 0x4100},
    {"F8", 0x4200},
    {"F9", 0x4300},
    {"F10", 0x4400},
    {"F11", 0x8500},
    {"F12", 0x8600},
    {"Ctrl+Left", kCtrlLeft},
    {"Ctrl+Right", kCtrlRight},
    {"Ctrl+Home", kCtrlHome},
    {"Ctrl+End", kCtrlEnd},
    {"Ctrl+PgUp", 0x8400},
    {"Ctrl+PgDn", 0x7600},
    {"Shift+Tab", 0x0F00},
};

// Scan codes of the letters A-Z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Scan codes of the other keys that type printable ASCII (unshifted and
// shifted character on the same key).
struct CharKey {
  // Both characters share the scan code, so "1" gives 0231h and "!" gives 0221h.
  char plain, shifted;
  std::uint8_t scan;
};
constexpr CharKey kCharKeys[] = {
    {'1', '!', 0x02},  {'2', '@', 0x03}, {'3', '#', 0x04},  {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07},  {'7', '&', 0x08}, {'8', '*', 0x09},  {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C},  {'=', '+', 0x0D}, {'[', '{', 0x1A},  {']', '}', 0x1B}, {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},  {' ', ' ', 0x39},
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which bytes of UTF-8 text
    // can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) out.push_back(std::move(w));
      // The string was moved from, so it is cleared before it is used for the next word.
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Takes "B" and "B:" but not "AB" or ":" alone. The word must not be empty, because back() is
// called on it; words() never yields an empty one.
bool is_drive_letter(const std::string& w) {
  const std::string letter = w.back() == ':' ? w.substr(0, w.size() - 1) : w;
  return letter.size() == 1 && std::isalpha(static_cast<unsigned char>(letter[0]));
}

// A name in braces: a key, a modifier with a letter, or a command.
std::optional<Item> named_item(const std::string& name) {
  // Whole names are tried first, so {Ctrl+Left} is found here; the modifier forms below accept a
  // single letter only.
  for (const auto& n : kNamed) {
    if (iequals(name, n.name)) return key_item(n.key);
  }
  const auto w = words(name);
  if (w.empty()) return std::nullopt;
  if (w.size() == 1 && w[0].size() == 5 && iequals(w[0].substr(0, 4), "Alt+") &&
      std::isalpha(static_cast<unsigned char>(w[0][4]))) {
    const int letter = std::toupper(static_cast<unsigned char>(w[0][4])) - 'A';
    return key_item(static_cast<std::uint16_t>(kLetterScan[letter] << 8));
  }
  if (w.size() == 1 && w[0].size() == 6 && iequals(w[0].substr(0, 5), "Ctrl+") &&
      std::isalpha(static_cast<unsigned char>(w[0][5]))) {
    const int letter = std::toupper(static_cast<unsigned char>(w[0][5])) - 'A';
    // Ctrl puts the letter's place in the alphabet in the low byte: C has scan code 2Eh and is
    // third, which gives 2E03h.
    return key_item(static_cast<std::uint16_t>(kLetterScan[letter] << 8 | (letter + 1)));
  }
  if (w.size() == 2 && iequals(w[0], "Key")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(w[1].c_str(), &end, 16);
    // The number must use up the whole word and fit in 16 bits, so "12G4" and "12345" are both
    // refused.
    if (*end != '\0' || v > 0xFFFF) return std::nullopt;
    return key_item(static_cast<std::uint16_t>(v));
  }
  if ((w.size() == 2 && iequals(w[0], "swap")) || (w.size() == 3 && iequals(w[0], "media"))) {
    if (!is_drive_letter(w[1])) return std::nullopt;
    Item item;
    item.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1][0])));
    if (w.size() == 2) {
      item.kind = Item::kSwap;
      // The text is written anew in one form, so {SWAP a:} is kept as {swap A}.
      item.text = "{swap " + std::string(1, item.drive) + "}";
      return item;
    }
    char* end = nullptr;
    const unsigned long m = std::strtoul(w[2].c_str(), &end, 10);
    if (*end != '\0' || m < 1 || m > 1000) return std::nullopt;
    item.kind = Item::kMedia;
    item.medium = m;
    item.text = "{media " + std::string(1, item.drive) + " " + std::to_string(m) + "}";
    return item;
  }
  return std::nullopt;
}

}  // namespace

// The low byte keeps the case of a letter while the scan code ignores it: "a" is 1E61h and "A" is
// 1E41h.
std::uint16_t key_of_char(std::uint8_t c) {
  if (std::isalpha(c)) {
    return static_cast<std::uint16_t>(kLetterScan[std::toupper(c) - 'A'] << 8 | c);
  }
  for (const auto& k : kCharKeys) {
    if (c == static_cast<std::uint8_t>(k.plain) || c == static_cast<std::uint8_t>(k.shifted)) {
      return static_cast<std::uint16_t>(k.scan << 8 | c);
    }
  }
  return c;
}

Item key_item(std::uint16_t key) {
  Item item;
  item.key = key;
  item.text = key_text(key);
  return item;
}

// The checks go from the most specific form to the most general. Named keys come first, so 3920h
// is written {Space} and not as a bare blank, and what nothing else fits becomes {Key XXXX}.
std::string key_text(std::uint16_t key) {
  for (const auto& n : kNamed) {
    if (n.key == key) return "{" + std::string(n.name) + "}";
  }
  const std::uint8_t ch = key & 0xFF, scan = key >> 8;
  for (int letter = 0; letter < 26; ++letter) {
    // A letter's scan code with its plain character, such as 1E61h, matches neither form here and
    // goes on to the character check.
    if (scan != kLetterScan[letter]) continue;
    if (ch == 0) return "{Alt+" + std::string(1, static_cast<char>('A' + letter)) + "}";
    if (ch == letter + 1) return "{Ctrl+" + std::string(1, static_cast<char>('A' + letter)) + "}";
  }
  // A character stands for the key word only if typing it gives the same scan code. 1E61h is
  // written "a", but 0261h has the scan code of another key and becomes {Key 0261}.
  if (ch >= 0x20 && ch != 0x7F && key_of_char(ch) == key) {
    if (ch == '{') return "{{";
    std::string out;
    cp437::append_utf8(out, cp437::to_unicode(ch));
    return out;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "{Key %04X}", key);
  return buf;
}

std::optional<std::vector<Item>> parse(std::string_view script, std::string& error) {
  std::vector<Item> items;
  int line = 1;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  std::size_t pos = 0;
  while (pos < script.size()) {
    const char c = script[pos];
    if (c == '\n' || c == '\r') {
      // Only the line feed counts, so a CR LF pair is one line.
      line += c == '\n';
      ++pos;
      continue;
    }
    if (c == '{') {
      // Tested before the search for a closing brace, or "{{" would be read as the start of a
      // name.
      if (pos + 1 < script.size() && script[pos + 1] == '{') {
        items.push_back(key_item(key_of_char('{')));
        pos += 2;
        continue;
      }
      const auto close = script.find('}', pos);
      const auto newline = script.find('\n', pos);
      // A name may not run over a line end, so a forgotten brace is reported on its own line
      // instead of swallowing later text.
      if (close == std::string_view::npos || newline < close) return fail("'{' without '}'");
      const std::string name(script.substr(pos + 1, close - pos - 1));
      auto item = named_item(name);
      if (!item) return fail("unknown key or command {" + name + "}");
      items.push_back(std::move(*item));
      pos = close + 1;
      continue;
    }
    // This call moves pos past the character, which is why the branches below do not advance it.
    const auto u = cp437::next_utf8(script, pos);
    if (!u) return fail("text that is not UTF-8");
    // Handled apart because key_of_char(9) would give 0009h, without the scan code of the Tab key.
    if (*u == '\t') {
      items.push_back(key_item(kTab));
      continue;
    }
    const auto byte = cp437::from_unicode(*u);
    if (!byte) return fail("a character that code page 437 does not have");
    items.push_back(key_item(key_of_char(*byte)));
  }
  return items;
}

}  // namespace keyscript
