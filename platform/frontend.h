// Between the virtual machine's screen and keyboard and the two front ends
// (terminal_ncurses.cc, headless.cc). Programs use console.h instead.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyscript.h"
#include "platform/machine.h"

namespace vm::frontend {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The program waits for a key and none is queued: show the screen, then
  // give the next steps, ending with a key (media commands may come
  // first). Ends the run when there will be no more keys.
  virtual std::vector<keyscript::Item> wait() = 0;
  // The keys typed so far, without waiting (a key test while working).
  virtual std::vector<keyscript::Item> poll() { return {}; }
  // The program changed the screen while working: show it now and then.
  virtual void show_if_due() {}
  virtual void beep() {}
  // Around a host child process: give the terminal back, take it again.
  virtual void suspend() {}
  virtual void resume() {}
};

// A front end that cannot start, and why.
struct StartError {
  std::string message;
};

std::unique_ptr<FrontEnd> make_terminal(const FrontEndOptions& options);
std::unique_ptr<FrontEnd> make_headless(const FrontEndOptions& options);

// The screen as text under a header line ("=== screen 3, next {Enter}").
std::string screen_dump(int number, const std::string& what);

// The screens written with --screens.
class Transcript {
 public:
  explicit Transcript(const std::string& file);  // "" writes nothing
  void write(const std::string& dump);

 private:
  std::ofstream out_;
};

// For the keyboard and the video BIOS.
std::vector<keyscript::Item> wait_for_keys();
std::vector<keyscript::Item> poll_keys();
void show_if_due();
void beep();

}  // namespace vm::frontend
