/*
 * Carries an open file's packed date and time to and from DOS, turning errors into 0 or −1.
 */
#include "install/transfer/time.h"

#include "platform/dos.h"

std::uint32_t getfilet(int handle) {
  auto t = dos::get_ftime(handle);
  return t.ok() ? t.value : 0;
}

int chgfilet(int handle, std::uint32_t datetime) {
  return dos::set_ftime(handle, datetime) == 0 ? 0 : -1;
}
