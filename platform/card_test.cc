/*
 * Drives the card through port writes and reads, as a program would, and checks its state file.
 * The fixture boots a machine whose card state lies in a temporary folder, so a test starts with a
 * sleeping card and no file. The last test sets the environment itself and restores it.
 */
#include "platform/card.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_.card_state = (tmp_ / "card").string();
    vm::boot(profile_);
  }
  void wake() {
    for (std::uint16_t i = 0; i < 3; ++i) ports::outp(card::kWakePort + i, card::kWakeSequence[i]);
  }
  void write(std::uint8_t index, std::uint8_t value) {
    ports::outp(card::kIndexPort, index);
    ports::outp(card::kDataPort, value);
  }
  // Selects the register first, because a read answers for the index last written.
  std::uint8_t read(std::uint16_t port, std::uint8_t index) {
    ports::outp(card::kIndexPort, index);
    return ports::inp(port);
  }
  TempDir tmp_;
  vm::Profile profile_;
};

TEST_F(CardTest, AsleepUntilTheWholeSequenceArrivesInOrder) {
  write(2, 0xBA);
  write(16, 0xA4);
  EXPECT_EQ(read(0x2E8, 16), 0xFF);
  // 205h leaves the sequence at its start, 204h advances it by one, and 206h comes too early and
  // resets it, so wake() below begins afresh.
  ports::outp(0x205, card::kWakeSequence[1]);  // out of order
  ports::outp(0x204, card::kWakeSequence[0]);
  ports::outp(0x206, 0);
  write(16, 0xA4);
  EXPECT_FALSE(fs::exists(tmp_ / "card"));
  wake();
  write(2, 0xBA);
  write(16, 0xA4);
  // Register 2 holds BAh, and BAh shifted left by two is 2E8h.
  EXPECT_EQ(read(0x2E8, 16), 0xA4);
  EXPECT_EQ(read(0x2E8, 2), 0xBA);
  EXPECT_EQ(read(0x3E8, 16), 0xFF);  // not the read-back port
  EXPECT_EQ(read(0x201, 16), 0xFF);  // the data port is write-only
}

TEST_F(CardTest, RegistersOutliveTheRunAndTheReadBackPortMoves) {
  wake();
  write(2, 0xFA);  // 3E8h
  write(25, 0x25);
  write(40, 0x77);  // no such register
  write(2, 0x81);   // 204h, one of the card's own ports
  EXPECT_EQ(read(0x204, 25), 0x25);
  // The port programmed earlier falls silent once register 2 names another.
  EXPECT_EQ(read(0x3E8, 25), 0xFF);
  card::Registers expected{};
  expected[2] = 0x81;
  expected[25] = 0x25;
  EXPECT_EQ(card::load_registers(tmp_ / "card"), expected);

  vm::boot(profile_);  // a later run
  EXPECT_EQ(read(0x204, 25), 0xFF);
  wake();
  EXPECT_EQ(read(0x204, 25), 0x25);
}

TEST_F(CardTest, UnreadableLinesLeaveRegistersAtZero) {
  // Refused here are "zz" (not hexadecimal), "05" (no value), index 40h (64, past 31) and 1FFh
  // (more than a byte).
  tmp_.file("card", "# comment\n01 7F\nzz 10\n05\n40 11\n03 1FF\n1F 80\n");
  card::Registers expected{};
  expected[1] = 0x7F;
  expected[31] = 0x80;
  EXPECT_EQ(card::load_registers(tmp_ / "card"), expected);
  EXPECT_EQ(card::load_registers(tmp_ / "none"), card::Registers{});
}

TEST(CardState, DefaultUnderTheUserStateFolder) {
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(card::state_file(vm::Profile{}), fs::path("/x/state/diskset/card-registers"));
  vm::boot(vm::Profile{});  // settled at boot: a child is handed the same file
  EXPECT_EQ(vm::machine().profile.card_state, "/x/state/diskset/card-registers");
  vm::Profile p;
  p.card_state = "/y/card";
  EXPECT_EQ(card::state_file(p), fs::path("/y/card"));
  if (old) {
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
