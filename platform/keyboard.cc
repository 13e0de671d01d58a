/*
 * Answers the BIOS keyboard interrupt from one queue that mixes keys with the media commands of
 * key scripts. Scripts, tests and the front end add at its end; int 16h reads through settle_head,
 * which carries out media commands and runs the break handler until an ordinary key is at the
 * head. check_break looks at newly typed keys alone, so a program can be interrupted without
 * reading any. The queue and handlers live in one static state, which install() clears.
 */
#include "platform/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/frontend.h"
#include "platform/keyscript.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace keyboard {
namespace {

// Segment of the BIOS data area, where offsets 0x17 and 0x18 hold the shift flags.
constexpr std::uint16_t kBda = 0x40;

struct KeyboardState {
  std::deque<keyscript::Item> queue;
  std::function<void()> break_handler;
  std::function<void()> quit_handler;
  bool in_break = false;
};

KeyboardState& state() {
  static KeyboardState s;
  return s;
}

// A bad media command ends the run as a bad key script does (exit code 2),
// the result file saying why.
void run_media_command(const keyscript::Item& item) {
  if (const std::string fault = media_fault(item); !fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    result::end(result::Ending::kError, fault);
    rt::exit(2);
  }
  if (item.kind == keyscript::Item::kSwap) {
    vm::swap_medium(item.drive);
  } else {
    // Scripts count media from 1 and the machine from 0, so {media A 2} selects index 1.
    vm::set_medium(item.drive, item.medium - 1);
  }
}

// While the handler runs, the break key is an ordinary key.
void run_break_handler() {
  state().in_break = true;
  // Clears the flag in a destructor so that a handler leaving by an exception does not turn the
  // break key off for good.
  struct Reset {
    ~Reset() { state().in_break = false; }
  } reset;
  state().break_handler();
}

// Takes media commands and break keys off the head of the queue, doing what
// they ask. True when a key is left at the head.
bool settle_head() {
  auto& s = state();
  while (!s.queue.empty()) {
    // A copy, because the item is popped before its action runs and a handler may itself change
    // the queue.
    const keyscript::Item item = s.queue.front();
    if (item.kind != keyscript::Item::kKey) {
      s.queue.pop_front();
      run_media_command(item);
      continue;
    }
    if (item.key == keyscript::kCtrlC && s.break_handler && !s.in_break) {
      s.queue.pop_front();
      run_break_handler();
      continue;
    }
    return true;
  }
  return false;
}

void append(std::vector<keyscript::Item> items) {
  for (auto& i : items) state().queue.push_back(std::move(i));
}

std::uint16_t read_key() {
  while (!settle_head()) append(vm::frontend::wait_for_keys());
  const std::uint16_t key = state().queue.front().key;
  state().queue.pop_front();
  // The BIOS keeps the Insert state in the shift flags.
  if (key == keyscript::kIns) vm::pokeb(kBda, 0x17, vm::peekb(kBda, 0x17) ^ 0x80);
  return key;
}

// Leaves the key in the queue for the next read, and asks the front end only when the queue is
// empty.
bool key_waiting(std::uint16_t& key) {
  if (state().queue.empty()) append(vm::frontend::poll_keys());
  if (!settle_head()) return false;
  key = state().queue.front().key;
  return true;
}

void int16(bios::Regs& r) {
  const bool enhanced = vm::machine().profile.enhanced_keyboard;
  const std::uint8_t fn = r.ah();
  if (fn >= 0x10 && !enhanced) return;  // an older BIOS has no such function
  switch (fn) {
    case 0x00:
    case 0x10:
      r.ax = read_key();
      break;
    case 0x01:
    case 0x11: {
      std::uint16_t key = 0;
      // The zero flag means that no key waits; AX is then left alone.
      r.zflag = !key_waiting(key);
      if (!r.zflag) r.ax = key;
      break;
    }
    case 0x02:
      r.set_al(vm::peekb(kBda, 0x17));
      break;
    case 0x12:
      r.set_al(vm::peekb(kBda, 0x17));
      r.set_ah(vm::peekb(kBda, 0x18));
      break;
    default:
      break;
  }
}

}  // namespace

void install() {
  auto& s = state();
  s.queue.clear();
  s.break_handler = nullptr;
  s.quit_handler = nullptr;
  s.in_break = false;
  bios::set_interrupt(0x16, [](bios::Regs& r) {
    vm::start_console();
    int16(r);
  });
}

void push_key(std::uint16_t key) { state().queue.push_back(keyscript::key_item(key)); }

bool push_keys(std::string_view script, std::string* error) {
  std::string why;
  // The whole script is parsed before anything is queued, so a bad one leaves the queue unchanged.
  auto items = keyscript::parse(script, why);
  if (!items) {
    if (error) *error = why;
    return false;
  }
  append(std::move(*items));
  return true;
}

std::size_t queued() { return state().queue.size(); }

std::string media_fault(const keyscript::Item& item) {
  const vm::Drive* d = vm::drive_letter(item.drive);
  const bool ok = d != nullptr && d->kind == vm::DriveKind::kRemovable && !d->media.empty() &&
                  (item.kind == keyscript::Item::kSwap ||
                   (item.medium >= 1 && item.medium <= d->media.size()));
  if (ok) return "";
  return "key script: " + item.text + ": drive " + std::string(1, item.drive) +
         ": has no such removable medium";
}

void set_quit_handler(std::function<void()> handler) {
  state().quit_handler = std::move(handler);
}

void quit() {
  constexpr int kUserEnded = 3;
  // Runs a copy, so the handler may replace itself. If it returns, the run still ends here.
  if (const auto handler = state().quit_handler) handler();
  rt::exit(kUserEnded);
}

void set_break_handler(std::function<void()> handler) {
  state().break_handler = std::move(handler);
}

void check_break() {
  auto& s = state();
  auto typed = vm::frontend::poll_keys();
  const auto is_break = [](const keyscript::Item& i) {
    return i.kind == keyscript::Item::kKey && i.key == keyscript::kCtrlC;
  };
  const auto found = std::find_if(typed.begin(), typed.end(), is_break);
  const bool run = found != typed.end() && s.break_handler && !s.in_break;
  if (run) typed.erase(found);
  // The other keys are queued before the handler runs, so they survive if it does not return. Only
  // the first break key is taken out; a second one typed stays in the queue.
  append(std::move(typed));
  if (run) run_break_handler();
}

}  // namespace keyboard
