#include <string>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "client/doc_table.hpp"
#include "client/output_warning.hpp"

namespace {

using libsorn::DocTable;
using libsorn::MakeDocFormat;

TEST(DocTable, HandsEachDocstringOutOnce) {
  DocTable table;
  table.Add("energy", MakeDocFormat(""), MakeDocFormat("The energy."))
      .Add("solve", MakeDocFormat("solve(*args, **kwargs)"), MakeDocFormat("Solves."))
      .Add("solve", MakeDocFormat("replaced?"));
  EXPECT_STREQ(table.Lookup("energy"), "The energy.");
  EXPECT_STREQ(table.Lookup("solve"), "solve(*args, **kwargs)\nSolves.");
  EXPECT_STREQ(table.Lookup("solve"), "");
  EXPECT_STREQ(table.Lookup("solve"), "");
  EXPECT_STREQ(table.Lookup("missing"), "no docstring");
  EXPECT_STREQ(table.Lookup("missing"), "");
}

TEST(DocTable, TypedLookupFallsBackFromBothWordsToOneToNone) {
  DocTable table;
  table.Add("__init__libsorn::Binarydouble", MakeDocFormat("binary real"))
      .Add("__call__libsorn::Ising", MakeDocFormat("any ising"))
      .Add("__len__", MakeDocFormat("shared"));
  EXPECT_STREQ(table.Lookup("__init__", "libsorn::Binary", "int"), "no docstring");
  EXPECT_STREQ(table.Lookup("__init__", "libsorn::Binary", "double"), "binary real");
  EXPECT_STREQ(table.Lookup("__call__", "libsorn::Ising", "int"), "any ising");
  EXPECT_STREQ(table.Lookup("__len__", "libsorn::Ising", "int"), "shared");
  EXPECT_STREQ(table.Lookup("__len__", "libsorn::Ising", "double"), "shared");
  EXPECT_STREQ(table.Lookup("__len__", "libsorn::Ising", "int"), "");
}

TEST(DocTable, SurplusArgumentsAreDroppedAndMissingOnesFail) {
  DocTable table;
  table.Add("two", libsorn::FeedDocFormat("%1% and %2%", "a", "b", "c"));
  EXPECT_STREQ(table.Lookup("two"), "a and b");
  try {
    table.Add("short", libsorn::FeedDocFormat("%1% and %2%", "a"));
    ADD_FAILURE() << "no exception";
  } catch (const boost::io::too_few_args& error) {
    EXPECT_STREQ(error.what(),
                 "boost::too_few_args: format-string referred to more arguments "
                 "than were passed");
  }
  EXPECT_THROW(MakeDocFormat("%1"), boost::io::bad_format_string);
}

TEST(OutputWarning, WritesToStandardErrorUntilReplaced) {
  ::testing::internal::CaptureStderr();
  libsorn::client::output_warning("abc 100% \n done");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "abc 100% \n done\n");
}

}  // namespace
