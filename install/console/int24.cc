/*
 * Answers a DOS critical error by filling one shared record and returning through hardretn, so a
 * later error overwrites an earlier one.
 */
#include "install/console/int24.h"

#include "platform/dos.h"
#include "platform/runtime.h"

namespace console {

CriticalRecord& critical_record() {
  static CriticalRecord r;
  return r;
}

vm::HardAction handler(int code, std::uint16_t ax, std::uint16_t, std::uint16_t) {
  CriticalRecord& r = critical_record();
  r._oscet = ax;
  r._oserr = dos::kFailOnInt24;
  r._oscef = 1;
  r._oscec = static_cast<std::uint8_t>(code & 0xFF);
  return rt::hardretn(2);
}

}  // namespace console
