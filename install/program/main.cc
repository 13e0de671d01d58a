/*
 * Drives one run of the installer from command line to exit. install_main connects the layers,
 * finds the script beside the program, sets up screen and interrupts, has compile read the script
 * into the Project record, and then copies files, edits the system files and runs the @Finish
 * block. The script handle, the record and the saved interrupt vectors live in one MainState,
 * reached through state(). The normal path, the plan mode and a confirmed break key end in bye.
 */
#include "install/program/main.h"

#include <algorithm>
#include <cstdio>

#include "install/console/ending.h"
#include "install/console/int24.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/hooks.h"
#include "install/core/init.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/functions/extensions.h"
#include "install/program/function_table.h"
#include "install/script/compile.h"
#include "install/script/engine.h"
#include "install/script/planout.h"
#include "install/sysfiles/modify.h"
#include "install/transfer/fileverbs.h"
#include "install/transfer/flushram.h"
#include "install/transfer/install.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_openin.h"
#include "install/unpack/expand.h"
#include "platform/dos.h"
#include "platform/dryrun.h"
#include "platform/keyboard.h"
#include "platform/result.h"
#include "platform/runtime.h"

using console::handler;
using console::put_yes;
using console::setup_screen;
using console::vinit;
using console::vrestore;
using console::wputs;
using console::yes_w;

namespace {

struct MainState {
  std::string location;
  int in = -1;
  Project project;
  bool mem_freed = false;
  // saved_divide stays 0 until restore_interrupts has run once; install_interrupts takes 0 to mean
  // that there is nothing to put back.
  std::uint32_t saved_break = 0, saved_critical = 0, saved_divide = 0;
  std::uint8_t installing_attr = 0x1F;
};

MainState& state() {
  static MainState s;
  return s;
}

bool equals_nocase(const std::string& a, const char* b) { return upper(a) == upper(b); }

// Drive letter and directory of the program's own path; the directory
// without its trailing backslash (empty at the root).
void split_program_path(const std::string& path, char& drive, std::string& dir) {
  // A path without a drive letter is taken to be on the current drive, which get_drive counts from
  // 0 for A.
  drive = path.size() >= 2 && path[1] == ':' ? path[0] : static_cast<char>('A' + dos::get_drive());
  const std::string rest = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
  const auto slash = rest.find_last_of('\\');
  // "\SETUP\INSTALL.EXE" gives "\SETUP\" here and "\SETUP" at the end; "\INSTALL.EXE" gives "\"
  // and then an empty directory.
  dir = slash == std::string::npos ? "\\" : rest.substr(0, slash + 1);
  if (dir.empty() || dir.front() != '\\') dir.insert(dir.begin(), '\\');
  if (!dir.empty()) dir.pop_back();
}

void make_location() {
  char drive = 0;
  std::string dir;
  split_program_path(vm::machine().program_path, drive, dir);
  try {
    // dir comes without its last backslash, so adding one gives A:\INSTALL.DAT at the root and
    // A:\SETUP\INSTALL.DAT below it.
    state().location = std::string(1, drive) + ":" + dir + "\\INSTALL.DAT";
  } catch (const std::bad_alloc&) {
    terror("Insufficient Memory To Execute Installation Process");
  }
}

}  // namespace

const std::string& location() { return state().location; }
int& in() { return state().in; }
Project& main_project() { return state().project; }

namespace {

// The verbs of the layers above the language, in one table.
std::span<const Verb> added_verbs() {
  // Built on the first call and kept static because the returned span points into it.
  static const std::vector<Verb> verbs = [] {
    std::vector<Verb> v(compiler_verbs().begin(), compiler_verbs().end());
    v.insert(v.end(), file_verbs().begin(), file_verbs().end());
    return v;
  }();
  return verbs;
}

}  // namespace

void connect_layers() {
  console::set_end_routine(bye);
  set_release_routine(free_mem);
  set_extension_registration(register_extensions);
  set_function_table(function_table());
  set_added_verbs(added_verbs());
  Engine engine;
  engine.read_id = read_id;
  engine.new_in_disk = new_in_disk;
  engine.immediate_open = immediate_open;
  engine.immediate_install = immediate_install;
  engine.immediate_close = immediate_close;
  engine.input_handed_over = input_handed_over;
  engine.set_next_disk_reader = set_next_disk_reader;
  engine.restore_interrupts = restore_interrupts;
  engine.install_interrupts = install_interrupts;
  set_engine(engine);
  set_member_expander(expand_file);
}

void heap_free() { eheapfree(); }

void print_version() {
  auto& out = rt::out();
  out.puts("INSTALL Ver 3.20.12\n");
  out.printf("Version Created:   %s  %s\n", "Feb 02 1994", "10:06:45");
  out.puts("       Switches:\n");
  for (const char* sw : {"FLASHING", "FREE", "MIN_MEMORY", "MAX_OPTIONS", "NDEBUG", "NO_BANNER"}) {
    out.printf("                   %s\n", sw);
  }
  out.puts("               WEX_STRICT\n");
  out.puts("      Work file: MAIN.C\n");
  out.puts("       Log file: MAIN.C_V\n");
  out.puts("       Revision: 1.8\n");
  out.puts("           Date: Feb 02 1994\n");
  out.puts("  Modified time: 10:06:45\n");
  out.flush();
  rt::exit(0);
}

void get_mem() {
  std::uint32_t n = emem_heap_left();
  // Up to a tenth of the heap, at most 5000 bytes, is taken off before the cap. 9000 bytes give
  // 8100, capped to 5120, and the 3880 left over are too few for the 4096 bytes of the CRC buffer.
  n -= std::min<std::uint32_t>(n / 10, 5000);
  n = std::min<std::uint32_t>(n, 64000);
  n = std::min<std::uint32_t>(n, 5120);
  auto& s = staging();
  ememcalloc(s.iobuf, 1, n, "init");
  ememcalloc(s.crc_buf, 1, crc_block, "init 2");
  s.avail = s.base = 0;
  s.max_ram = s.iobuf.size();
  state().mem_freed = false;
}

void free_mem() {
  auto& s = staging();
  // Makes a second call do nothing, since bye may follow a release already made before the
  // finishing block.
  if (state().mem_freed || s.iobuf.empty()) return;
  ememfree(s.iobuf);
  s.avail = 0;
  press_shutdown();
  if (!s.crc_buf.empty()) ememfree(s.crc_buf);
  state().mem_freed = true;
}

namespace {

// The user quit a run whose screen the terminal is too small to show: it
// ends as one the user ended, without a question nobody could read.
void quit_unseen() {
  constexpr std::int16_t kUserEnded = 3;
  result::end(result::Ending::kBreak);
  // A return value the script has already set is kept; 3 goes in only in place of 0.
  if (main_return_value() == 0) main_return_value() = kUserEnded;
  bye();
}

}  // namespace

void install_interrupts() {
  // The vectors must be read before the handlers go in, as restore_interrupts puts these values
  // back.
  state().saved_break = dos::getvect(0x23);
  state().saved_critical = dos::getvect(0x24);
  rt::harderr(handler);
  keyboard::set_break_handler([] { break_handler(2); });
  keyboard::set_quit_handler(quit_unseen);
  if (state().saved_divide != 0) dos::setvect(0x00, state().saved_divide);
}

void restore_interrupts() {
  dos::setvect(0x24, state().saved_critical);
  dos::setvect(0x23, state().saved_break);
  // The divide vector is read here and goes back in with the next install_interrupts, so it is
  // kept across a failed @Execute.
  state().saved_divide = dos::getvect(0x00);
  rt::harderr(nullptr);
  keyboard::set_break_handler(nullptr);
  keyboard::set_quit_handler(nullptr);
}

void break_handler(int) {
  // Registered again before the question, so the handler is in place after an N, when the prompt
  // goes on.
  keyboard::set_break_handler([] { break_handler(2); });
  wputs(yes_w, "Do you wish to terminate installation (Y/N)?");
  if (put_yes(yes_w) != 0) {
    result::end(result::Ending::kBreak);
    bye();
  }
}

int install_main(const std::vector<std::string>& args) {
  connect_layers();
  if (!args.empty() && equals_nocase(args[0], "-v")) print_version();
  make_location();
  const std::string& plan = vm::machine().plan;
  plan_mode() = plan == "json"   ? PlanMode::kJson
                : plan == "text" ? PlanMode::kText
                                 : PlanMode::kNone;
  result::set_line_source([] { return static_cast<unsigned long>(script_line()); });
  dryrun::set_line_source([] { return static_cast<unsigned long>(script_line()); });
  usr_1();
  rt::atexit(heap_free);
  Project& project = state().project;
  // A second run in the same process, as in the tests, starts with an empty record.
  project = Project{};
  vinit(args.size() == 1 ? std::optional<std::string_view>(args[0]) : std::nullopt);
  rt::atexit(vrestore);
  state().installing_attr = console::video_state().force_bw != 0 ? 0x0F : 0x1F;
  install_interrupts();
  usr_2();
  init(project);
  setup_screen();
  // DOS tells a program its own path from version 3 on; below that, open_data gets null instead of
  // a location worked out from the path.
  in() = open_data(project, dos::version().major >= 3 ? location().c_str() : nullptr);
  get_mem();
  press_startup();
  project.flags |= kVerifyFlag;
  compile(in(), project);
  // compile has closed the script by now, at its end or at @Finish, so the handle kept here no
  // longer names an open file.
  in() = -1;
  if (plan_mode() != PlanMode::kNone) {
    // --plan: the plan instead of the installation; nothing is written.
    vm::machine().report = plan_mode() == PlanMode::kJson ? plan_json(project) : plan_text(project);
    main_return_value() = 0;
    bye();
  }
  // In immediate mode before_disk has the job of showing this message, at the first @DefineDisk.
  if (var(project, "@IMMEDIATE").integer_value == 0) {
    show_installing(project, state().installing_attr, state().installing_attr);
  }
  usr_9();
  if (project.disks != nullptr) install(project);
  usr_7();
  if (project.autoexec != nullptr) modify_autoexec(project);
  if (project.config != nullptr) modify_config(project);
  // Returns at once when the script had no @Finish block.
  finish(project);
  usr_10();
  usr_8();
  bye();
}
