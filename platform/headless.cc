// The headless front end: keys come from a key script (--keys FILE,
// --keys-text TEXT, both: the file first); at every key wait the screen can
// be written to a transcript (--screens FILE) and taken as a picture
// (--screenshot DIR):
//
//   === screen 3, next {Enter}
//   (the 25 rows of the screen as UTF-8 text, trailing blanks cut)
//
// When the program waits for a key and the script is used up, the last
// screen goes to standard error (and the transcript) under
// "=== screen N, the key script is used up" and the run ends with exit code
// 124. A key test while the program works (int 16h function 01h) finds no
// key: script keys answer key waits only. The break key is the exception:
// a {Ctrl+C} next in the script also reaches a program that works on
// without waiting for a key, once it has made 1000 key tests (the break
// checks between its statements among them), as a key typed then would.
// With --timeout, a run still going when the time is up ends as when the
// script is used up ("=== screen N, the time is up").
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/screenshot.h"

namespace vm::frontend {
namespace {

// Key tests after which a program that does not wait for a key is busy.
constexpr int kBusyTests = 1000;

class Headless final : public FrontEnd {
 public:
  explicit Headless(const FrontEndOptions& options)
      : transcript_(options.screens_file), shots_(options.screenshot_dir) {
    std::string text;
    if (!options.keys_file.empty()) {
      std::ifstream in(options.keys_file, std::ios::binary);
      if (!in) throw StartError{"--keys " + options.keys_file + ": cannot be read"};
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
    text += options.keys_text;
    std::string error;
    auto items = keyscript::parse(text, error);
    if (!items) throw StartError{"key script: " + error};
    // The drives do not change during a run: a media command they cannot
    // do is refused with the script, before anything runs.
    for (const keyscript::Item& item : *items) {
      if (item.kind == keyscript::Item::kKey) continue;
      if (std::string fault = keyboard::media_fault(item); !fault.empty()) throw StartError{fault};
    }
    items_ = std::move(*items);
  }

  std::vector<keyscript::Item> wait() override {
    if (used_up_) throw rt::ExitRequest{kRunEnded};
    ++screens_;
    key_tests_ = 0;
    shots_.take();
    std::vector<keyscript::Item> steps;
    std::string text;
    while (next_ < items_.size()) {
      steps.push_back(items_[next_++]);
      text += steps.back().text;
      if (steps.back().kind == keyscript::Item::kKey) break;
    }
    if (steps.empty()) end_run("the key script is used up", result::Ending::kKeysUsedUp);
    transcript_.write(screen_dump(screens_, "next " + text));
    return steps;
  }

  std::vector<keyscript::Item> poll() override {
    if (++key_tests_ < kBusyTests || next_ >= items_.size()) return {};
    const keyscript::Item& next = items_[next_];
    if (next.kind != keyscript::Item::kKey || next.key != keyscript::kCtrlC) return {};
    key_tests_ = 0;
    return {items_[next_++]};
  }

  [[noreturn]] void time_up() override {
    ++screens_;
    end_run("the time is up", result::Ending::kTimeout);
  }

  void run_ended(const std::string& ending) override {
    transcript_.write(screen_dump(++screens_, ended_words(ending)));
    shots_.take(ending);
  }

 private:
  std::vector<keyscript::Item> items_;
  std::size_t next_ = 0;
  int screens_ = 0;
  int key_tests_ = 0;  // since the last key wait
  bool used_up_ = false;
  Transcript transcript_;

  // The last screen to the transcript and standard error, and the end.
  [[noreturn]] void end_run(const std::string& why, result::Ending ending) {
    used_up_ = true;
    result::end(ending);
    const std::string dump = screen_dump(screens_, why);
    transcript_.write(dump);
    std::fputs(dump.c_str(), stderr);
    std::fflush(stderr);
    throw rt::ExitRequest{kRunEnded};
  }
  screenshot::Writer shots_;
};

}  // namespace

std::unique_ptr<FrontEnd> make_headless(const FrontEndOptions& options) {
  return std::make_unique<Headless>(options);
}

}  // namespace vm::frontend
