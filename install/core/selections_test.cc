/*
 * Runs both sets on a bare Project record; each test is one running sequence, so an expectation
 * depends on the calls before it.
 */
#include "install/core/selections.h"

#include <gtest/gtest.h>

#include "install/core/var.h"

namespace {

TEST(Groups, AddTestRemoveEmpty) {
  Project p;
  EXPECT_EQ(group(p, 'A', kSetTest), 0);
  // 'a' is stored as 'A', which makes the final 'A' a duplicate that is not added.
  for (char c : {'a', 'B', 'C', 'D', 'A'}) group(p, c, kSetAdd);
  EXPECT_EQ(p.groups, "ABCD");
  EXPECT_EQ(group(p, 'c', kSetTest), 1);
  EXPECT_EQ(group(p, 'E', kSetTest), 0);
  EXPECT_EQ(group(p, 0, kSetTest), 0);
  group(p, 'B', kSetRemove);
  EXPECT_EQ(p.groups, "ADC");
  group(p, 'Z', kSetRemove);
  EXPECT_EQ(p.groups, "ADC");
  group(p, 'C', kSetRemove);
  EXPECT_EQ(p.groups, "AD");
  group(p, 'x', kSetEmpty);
  EXPECT_EQ(p.groups, "");
  group(p, 'Q', kSetAdd);
  // Here the removed letter is also the last one, so it is moved onto itself before being dropped.
  group(p, 'Q', kSetRemove);
  EXPECT_EQ(p.groups, "");
  EXPECT_EQ(group(p, 'Q', kSetTest), 0);
}

TEST(Options, NewestFirst) {
  Project p;
  EXPECT_EQ(option(p, 1, kSetTest), 0);
  for (std::uint16_t n : {1, 2, 65535, 2}) option(p, n, kSetAdd);
  // The second 2 is ignored and does not move to the front.
  EXPECT_EQ(p.options, (std::vector<std::uint16_t>{65535, 2, 1}));
  EXPECT_EQ(option(p, 65535, kSetTest), 1);
  option(p, 2, kSetRemove);
  option(p, 9, kSetRemove);
  EXPECT_EQ(p.options, (std::vector<std::uint16_t>{65535, 1}));
  option(p, 0, kSetEmpty);
  EXPECT_TRUE(p.options.empty());
  EXPECT_EQ(option(p, 1, kSetTest), 0);
}

}  // namespace
