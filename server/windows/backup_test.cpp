/*
 * Checks the backup name test and the reason filter against tables of cases, with no file written.
 */
#include "backup.h"

#include <gtest/gtest.h>

#include "cases.h"

// The last case gives its length, 15, because a plain literal would be read only up to its zero
// byte and would fail for its missing suffix instead.
TEST(Backup, NameTest) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"kalvori_2025-03-14_21-05-03.json", true},
      {"kalvori_2025-03-14_21-05-03_end-of-game.json", true},
      {"kalvori_notes.json", true},
      {"kalvori_-.json", true},
      {"kalvori_A_Z-09.json", true},
      {"kalvori_.json", false},
      {"kalvori_x.json\n", false},
      {"kalvori_x.JSON", false},
      {"KALVORI_x.json", false},
      {"kalvori_x.json.bak", false},
      {"kalvori_../x.json", false},
      {"kalvori_a/b.json", false},
      {"kalvori_a\\b.json", false},
      {"kalvori_c:x.json", false},
      {"kalvori_a.b.json", false},
      {"kalvori_ά.json", false},
      {"xkalvori_a.json", false},
      {"", false},
      {std::string("kalvori_a\0.json", 15), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bkNameOk(c.name), c.ok) << c.name;
}

TEST(Backup, ReasonCleaning) {
  for (const auto& c : reasonCases) EXPECT_EQ(bkReason(c.why), c.clean) << c.why;
}
