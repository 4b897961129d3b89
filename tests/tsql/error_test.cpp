// The error catalogue: lookups find every entry, texts take their
// arguments where they say, and a number the catalogue lacks is reported
// rather than raised with an empty text.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tsql/error.h"

namespace quill::tsql {
namespace {

TEST(ErrorCatalogueTest, EveryEntryIsFoundAndItsPlaceholdersAreNumberedFromOne) {
  int previous = 0;
  for (const ErrorEntry& e : errorCatalogue()) {
    SCOPED_TRACE(e.number);
    EXPECT_GT(e.number, previous) << "entries must be sorted by number, each number once";
    previous = e.number;
    EXPECT_EQ(findError(e.number), &e);
    // An informational notice (3621) has severity 0; other entries 10 and up.
    EXPECT_TRUE(e.severity == 0 || e.severity >= 10) << e.severity;
    EXPECT_LE(e.severity, 25);
    std::set<int> used;
    std::string text = e.text;
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') used.insert(text[i + 1] - '0');
    EXPECT_TRUE(used.empty() || (*used.begin() == 1 && *used.rbegin() == static_cast<int>(used.size())))
        << "placeholders skip a number: " << text;
  }
  EXPECT_EQ(findError(1), nullptr);
}

TEST(ErrorCatalogueTest, RaisedErrorsCarryTheCataloguesSeverityStateAndFilledText) {
  struct Case {
    SqlException raised;
    int number, severity, state;
    std::string message;
    bool batchAbort;
  };
  const Case cases[] = {
      {errors::raise(8115, {"expression", "int"}), 8115, 16, 2,
       "Arithmetic overflow error converting expression to data type int.", false},
      {errors::raiseAt(8115, 16, 1, {"expression", "numeric"}), 8115, 16, 1,
       "Arithmetic overflow error converting expression to data type numeric.", false},
      {errors::syntax("go"), 102, 15, 1, "Incorrect syntax near 'go'.", true},
      {errors::syntaxAtEnd(), 102, 15, 1, "Incorrect syntax near the end of the batch.", true},
      {errors::mustDeclare("@x"), 137, 15, 2, "Must declare the scalar variable \"@x\".", true},
      {errors::raise(3701, {"table", "t"}), 3701, 11, 5,
       "Cannot drop the table 't', because it does not exist or you do not have permission.", false},
      {errors::raise(50000, {"free text with %1 in it"}), 50000, 16, 1, "free text with %1 in it", false},
      {errors::raise(1), 50000, 16, 1, "The engine raised error 1, which its catalogue lacks.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const SqlError& e = c.raised.error();
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.severity, c.severity);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(c.raised.batchAbort(), c.batchAbort);
  }
}

TEST(ErrorCatalogueTest, FillingLeavesWhatIsNoPlaceholderAndDropsMissingArguments) {
  EXPECT_EQ(fillErrorText("100% of %1", {"x"}), "100% of x");
  EXPECT_EQ(fillErrorText("%1 and %2", {"a"}), "a and ");
  EXPECT_EQ(fillErrorText("%2 before %1", {"a", "b"}), "b before a");
  EXPECT_EQ(fillErrorText("ends in %", {}), "ends in %");
}

}  // namespace
}  // namespace quill::tsql
