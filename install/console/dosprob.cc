/*
 * Turns the critical error held in the shared record into one line of text and its class flags.
 * The record is read and cleared in the same call, so an error is described once, and a record
 * with only one of its two marks set counts as nothing.
 */
#include "install/console/dosprob.h"

#include <array>
#include <cstdio>

#include "install/console/int24.h"
#include "platform/dos.h"

namespace console {
namespace {

struct CriticalText {
  const char* text;
  std::uint16_t flags;
};

// By critical-error code. DOS passes codes up to 15; the last three are
// our own texts.
constexpr std::array<CriticalText, 16> kTexts = {{
    {"Attempt to write on protected diskette", 0x25},
    {"Unknown unit", 0x10},
    {"Drive not ready", 0x25},
    {"Unknown command", 0x10},
    {"Disk data error", 0x24},
    {"Bad request structure length", 0x10},
    {"Seek error", 0x25},
    {"Unknown media type", 0x25},
    {"Sector not found", 0x25},
    {"Printer out of paper", 0x29},
    {"Write fault", 0x25},
    {"Read fault", 0x25},
    {"General failure", 0x25},
    {"Sharing violation", 0x25},
    {"Lock violation", 0x25},
    {"Invalid disk change", 0x25},
}};
constexpr std::size_t kGeneralFailure = 12;
constexpr std::size_t kMessageSize = 100;

}  // namespace

std::optional<std::string> dosprob(std::uint16_t* flags) {
  CriticalRecord& r = critical_record();
  const bool recorded = r._oscef == 1 && r._oserr == dos::kFailOnInt24;
  r._oscef = 0;
  r._oserr = 0;
  if (!recorded) {
    if (flags) *flags = 0;
    return std::nullopt;
  }
  // A code past the table, such as 0x47, takes the entry at index 12, so General failure must keep
  // that place.
  const CriticalText& t = kTexts[r._oscec < kTexts.size() ? r._oscec : kGeneralFailure];
  char message[kMessageSize];
  // Bit 15 marks an error without a drive letter; otherwise the low four bits give the drive, 1
  // becoming B.
  if (r._oscet & 0x8000) {
    std::snprintf(message, sizeof message, "Device Error: %s", t.text);
  } else {
    std::snprintf(message, sizeof message, "Disk Error on Drive %c: %s", 'A' + (r._oscet & 0x0F),
                  t.text);
  }
  if (flags) *flags = t.flags;
  return message;
}

}  // namespace console
