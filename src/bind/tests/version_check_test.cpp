/*
 * Runs PythonVersionAccepted over a table of compiled series and running version texts and
 * compares each answer with the expected one. The telling character is the one after the series: a
 * dot, a plus sign or the end of the text passes, a further digit does not.
 */
#include <gtest/gtest.h>

#include "bind/version_check.hpp"

using libsorn::bind::PythonVersionAccepted;

struct VersionCase {
  const char* compiled;
  const char* running;
  bool accepted;
  // GoogleTest finds this by argument-dependent lookup and names a case by its two texts instead
  // of its raw bytes.
  friend void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << '"' << c.compiled << "\" vs \"" << c.running << '"';
  }
};

class VersionCheck : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCheck, AcceptsOnlyTheCompiledSeries) {
  const auto& c = GetParam();
  EXPECT_EQ(PythonVersionAccepted(c.compiled, c.running), c.accepted) << c.compiled << " vs " << c.running;
}

// "3.100.0" starts with "3.10" but goes on with a digit, so it is refused; "3.1 (main)" already
// differs at its fourth character.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionCheck,
    ::testing::Values(VersionCase{"3.10", "3.10.4 (main, Mar 1 2024, 00:00:00) [GCC 12.2.0]", true},
                      VersionCase{"3.10", "3.10", true},
                      VersionCase{"3.10", "3.10+", true},
                      VersionCase{"3.10", "3.100.0 (main)", false},
                      VersionCase{"3.10", "3.1 (main)", false},
                      VersionCase{"3.10", "3.9.18 (main)", false},
                      VersionCase{"3.10", "3.11.2 (main)", false},
                      VersionCase{"3.10", "", false},
                      VersionCase{"3.11", "3.11.7 (main, Dec 1 2023) [GCC 12.2.0]", true},
                      VersionCase{"3.11", "3.11", true},
                      VersionCase{"3.11", "3.110.1", false},
                      VersionCase{"3.11", "3.10.4 (main)", false},
                      VersionCase{"3.11", "3.12.0 (main)", false}));
