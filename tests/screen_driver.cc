// screen-driver: a small program of the virtual machine that shows the
// console's windows for the terminal and headless tests. It opens the error
// window, then a menu with check boxes, then a text prompt, and shows what
// was chosen; its exit code is 10 plus the chosen item. Ctrl-C asks whether
// to stop, as the installer does. The one argument (BW, MONO, ...) chooses
// the colour scheme.
#include <string>
#include <vector>

#include "install/console/list.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/program/main.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"

namespace {

int drive(const std::vector<std::string>& args) {
  connect_layers();
  console::vinit(args.size() == 1 ? std::optional<std::string_view>(args[0]) : std::nullopt);
  rt::atexit(console::vrestore);
  keyboard::set_break_handler([] {
    console::wputs(console::yes_w, "Do you wish to terminate installation (Y/N)?");
    if (console::put_yes(console::yes_w)) bye();
  });
  console::setup_screen();
  console::wputs(console::tty_w, "Screen driver: an error, a menu and a prompt.\n");

  console::wputs(console::error_w, "Something went wrong, on purpose.");
  console::put_error(console::error_w);

  std::vector<std::string> items;
  for (int i = 1; i <= 15; ++i) items.push_back("Choice number " + std::to_string(i));
  const int width = 18 + 4 + 4;
  console::clear_list();
  const int chosen =
      console::select_m(items, 5, (80 - width) / 2, 17, (80 - width) / 2 + width, 14, 0, true);

  std::string prompt = " Your name: ", name;
  console::window_move(console::prompt_w, 12, 40);
  console::put_prompt(prompt, name, 20, 0);

  std::string checked;
  for (int i = 0; i < 15; ++i) {
    if (console::is_set(i)) checked += " " + std::to_string(i);
  }
  console::wputs(console::message_w, "Chosen: %d", chosen);
  console::wputs(console::message_w, "Checked:%s", checked.empty() ? " none" : checked.c_str());
  console::wputs(console::message_w, "Name: %s", name.c_str());
  console::put_message(console::message_w);
  main_return_value() = static_cast<std::int16_t>(10 + chosen);
  bye();
}

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"screen-driver", "DRIVER.EXE"}, drive);
}
