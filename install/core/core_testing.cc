/*
 * Gives script tests a fresh emulated machine, a script on its C: drive and a way to see how a run
 * ended. boot() builds the machine and restarts the program's global state; open_script() or
 * compile_file() then supplies the script. exit_code() runs a piece of code with scripted keys and
 * turns the exit exception into a number. The console writes its screens to a file at the key
 * waits, and screens(), screen() and shown() cut that file up again.
 */
#include "install/core/core_testing.h"

#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/getoken.h"
#include "install/core/init.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/program/main.h"
#include "install/script/compile.h"
#include "install/script/requires.h"
#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace core_testing {

namespace {

// The characters of a window's frame and of its shadow.
bool is_frame(const std::string& row, std::size_t at, std::size_t& length) {
  // The screen file is UTF-8, so each of these takes three bytes; the length handed back is in
  // bytes, ready for erase().
  static const char* kFrame[] = {"║", "│", "╔", "╗", "╚", "╝", "═", "┌", "┐", "└", "┘", "─",
                                 "╒", "╕", "╘", "╛", "╓", "╖", "╙", "╜", "█", "▀", "▄"};
  for (const char* f : kFrame) {
    const std::string_view fs(f);
    if (row.compare(at, fs.size(), fs) == 0) {
      length = fs.size();
      return true;
    }
  }
  return false;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string lf(std::string text) {
  // Only the CR of a CR LF pair goes; a lone CR stays.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

void ScriptTest::SetUp() {
  result::reset();  // no ending left from another test
  vm::Profile p;
  boot(p);
}

void ScriptTest::boot(vm::Profile profile) {
  bool has_c = false;
  for (const auto& d : profile.drives) has_c = has_c || d.letter == 'C';
  // C: is added only when the profile has none, so a test can map its own.
  if (!has_c) profile.drives.push_back(testing_support::fixed_drive('C', tmp_.path()));
  // The console of the previous boot has to stop before its machine is replaced.
  vm::stop_console();
  testing_support::boot_headless(profile, "", (work_ / "screens.txt").string());
  eheapfree();
  emem_set_heap_limit(std::nullopt);
  connect_layers();
  main_return_value() = 0;
  console::vinit(std::nullopt);
  reset_compiler();
  // init comes last, on a cleared heap and a reset compiler.
  init(project_);
}

void ScriptTest::TearDown() {
  if (h_ >= 0) dos::close(h_);
  vm::stop_console();
  eheapfree();
}

std::filesystem::path ScriptTest::script_file(const testing_support::TempDir& dir,
                                              const std::string& name,
                                              const std::string& text) const {
  return dir.file(name, with_line_ends(text, line_ends_));
}

int ScriptTest::open_script(const std::string& text) {
  if (h_ >= 0) dos::close(h_);
  script_file(tmp_, "INSTALL.DAT", text);
  // The reader keeps its state outside the file handle, so it is reset by hand; otherwise
  // characters or line numbers of the previous script would carry over.
  clr_readch();
  script_line() = 1;
  startofline() = 1;
  init_getoken();
  h_ = dos::open("C:\\INSTALL.DAT", dos::kOpenRead).value;
  return h_;
}

void ScriptTest::keys(const std::string& script) {
  keys_ = script;
  keys_given_ = true;
}

void ScriptTest::start_keys(const std::string& script) {
  vm::stop_console();
  vm::machine().front_end.keys_text = script;
  vm::machine().front_end.screens_file = (work_ / "screens.txt").string();
  vm::start_console();
}

int ScriptTest::exit_code(const std::function<void()>& fn) {
  // Keys serve one run only. The default Esc closes an error window, so a run that fails
  // unexpectedly does not wait for a key.
  start_keys(keys_given_ ? keys_ : "{Esc}");
  keys_given_ = false;
  return ended_with(fn);
}

int ScriptTest::ended_with(const std::function<void()>& fn) {
  result::reset();  // each run notes its own ending
  // The exit arrives as an exception, which lets the test go on after the program has ended; -1
  // means that fn simply returned.
  try {
    fn();
  } catch (const rt::ExitRequest& e) {
    return e.code;
  }
  return -1;
}

std::vector<std::string> ScriptTest::screens() const {
  std::vector<std::string> out;
  const std::string all = testing_support::slurp(work_ / "screens.txt");
  // Each screen follows a header line starting with "=== ". The body runs from the line after it
  // up to the next header and keeps its last line feed.
  for (std::size_t at = all.find("=== "); at != std::string::npos;) {
    const std::size_t body = all.find('\n', at) + 1;
    const std::size_t next = all.find("\n=== ", at);
    out.push_back(
        all.substr(body, next == std::string::npos ? std::string::npos : next + 1 - body));
    at = next == std::string::npos ? next : next + 1;
  }
  return out;
}

std::string ScriptTest::screen() const {
  const auto all = screens();
  return all.empty() ? "" : all.back();
}

// The rows between a window's side frames, each cut to the text inside.
std::string ScriptTest::shown() const {
  std::string out;
  const std::string s = screen();
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t end = s.find('\n', at);
    const std::string row = s.substr(at, end - at);
    at = end == std::string::npos ? s.size() : end + 1;
    std::size_t left = std::string::npos, right = 0, length = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The first side frame in a row marks the left edge and the last one the right edge; 3 is
      // the byte length of the frame character.
      if (row.compare(i, 3, "║") == 0 || row.compare(i, 3, "│") == 0) {
        if (left == std::string::npos) left = i + 3;
        right = i;
      }
    }
    // Rows with fewer than two side frames lie outside the window or on its top or bottom edge.
    if (left == std::string::npos || right < left) continue;
    std::string inner = row.substr(left, right - left);
    // Frame characters between the outer two, such as those of the background, are removed; i
    // stays put after an erase because the next character has moved there.
    for (std::size_t i = 0; i < inner.size();) {
      if (is_frame(inner, i, length)) {
        inner.erase(i, length);
      } else {
        ++i;
      }
    }
    out += trim(inner) + "\n";
  }
  // The prompt's own last line is not part of the message.
  for (const char* prompt :
       {"Press the [Esc] key...\n", "Do you want to Retry or Abort (R/A)?\n"}) {
    const std::string_view p(prompt);
    // The prompt is cut only at the very end, so the same words inside a message stay.
    if (out.size() >= p.size() && out.compare(out.size() - p.size(), p.size(), p) == 0) {
      out.resize(out.size() - p.size());
    }
  }
  return out;
}

int ScriptTest::compile_script(const std::string& script) {
  script_file(tmp_, "INSTALL.DAT", script);
  return compile_file("C:\\INSTALL.DAT");
}

int ScriptTest::compile_file(const char* path) {
  if (h_ >= 0) dos::close(h_);
  // The compiler and the project start afresh, so one test can compile several scripts in turn.
  reset_compiler();
  init(project_);
  h_ = open_data(project_, path);
  return exit_code([&] { compile(h_, project_); });
}

}  // namespace core_testing
