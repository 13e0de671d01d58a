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

// The exit code of a run that cannot go on unattended: the key script is
// used up, or the time --timeout gives is.
inline constexpr int kRunEnded = 124;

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
  // The time --timeout gives is up: the last screen goes to standard error
  // (and the transcript) and the run ends with kRunEnded.
  [[noreturn]] virtual void time_up() = 0;
  // The run has ended: the last screen to the transcript and the pictures.
  virtual void run_ended(const std::string& ending) = 0;
};

// A front end that cannot start, and why.
struct StartError {
  std::string message;
};

std::unique_ptr<FrontEnd> make_terminal(const FrontEndOptions& options);
std::unique_ptr<FrontEnd> make_headless(const FrontEndOptions& options);

// The screen as text under a header line ("=== screen 3, next {Enter}").
std::string screen_dump(int number, const std::string& what);
// The header's words for the screen a run ended on.
std::string ended_words(const std::string& ending);

// The screens written with --screens.
class Transcript {
 public:
  explicit Transcript(const std::string& file);  // "" writes nothing
  void write(const std::string& dump);

 private:
  std::ofstream out_;
};

// Ends the run as FrontEnd::time_up does when --timeout's time is up; the
// front end's key waits and key tests call it.
void check_time();
// Is the time --timeout gives up? (Never without --timeout.)
bool time_is_up();

// For the keyboard and the video BIOS.
std::vector<keyscript::Item> wait_for_keys();
std::vector<keyscript::Item> poll_keys();
void show_if_due();
void beep();

}  // namespace vm::frontend
