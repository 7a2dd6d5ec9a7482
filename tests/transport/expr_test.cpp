/*
 * Tests TCvExpression, a filter that is parsed when constructed and then evaluated to a Boolean
 * for a file name and a TKvFileFacts. A table of texts with expected results covers arithmetic,
 * comparisons, "like" masks, string joining, quoting, Boolean operators and precedence, all
 * against one fixed set of facts. A second table checks that malformed or ill-typed texts throw
 * ECvExprError from the constructor, with the "Invalid expression" prefix, a position counted from
 * 1 and ErrorCode 0. Further tests cover the case-sensitivity argument, short-circuiting, facts
 * that are absent, bounded nesting, copies and the date helpers, where one unit is one day.
 */
#include "transport/CvExpr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The times are day counts, so MTime lies a quarter day after CTime and CurrentTime lies 9.5 days
// after MTime. That makes "FileMTime < CurrentTime - 7" true (44000.5 < 44003) and "- 10" false
// (44000.5 < 44000).
TKvFileFacts Facts() {
  TKvFileFacts f;
  f.FileSize = 2048;
  f.FileCTime = 44000.25;  // 2020-06-18 06:00
  f.FileMTime = 44000.5;   // 2020-06-18 12:00
  f.CurrentTime = 44010.0;
  return f;
}

// One table row: the expression text and the Boolean it must give for "report.TXT".
struct TExprCase {
  const char* Text;
  bool Expected;
};

// Evaluated for the file "report.TXT" with the facts above.
const TExprCase kCases[] = {
    {"true", true},
    {"FALSE", false},
    {"FileSize = 2048", true},
    {"filesize == 2048", true},
    {"FileSize <> 2048", false},
    {"FileSize != 2047", true},
    {"FileSize > 1024", true},
    {"FileSize >= 2048", true},
    {"FileSize < 2048", false},
    {"FileSize <= 2048.0", true},
    {"FileSize > 2e3", true},
    {"FileSize = 2 * 1024", true},
    {"FileSize / 2 = 1024", true},
    {"FileSize - 48 = 2000", true},
    {"-FileSize < 0", true},
    {"FileSize > 1 + 2 * 1000", true},  // "*" binds tighter than "+"
    {"(FileSize + 2) * 1000 = 2050000", true},
    {"FileName = 'report.TXT'", true},
    {"FileName = \"report.txt\"", false},  // "=" compares strings exactly
    {"FileName like '*.txt'", true},       // "like" is a wildcard mask
    {"FileName LIKE 'rep?rt.*'", true},
    {"FileName like '*.doc'", false},
    {"FileName < 's'", true},
    {"FileName + '.bak' = 'report.TXT.bak'", true},
    {"'it''s' = \"it's\"", true},
    {"FileMTime > FileCTime", true},
    {"FileMTime < CurrentTime - 7", true},
    {"FileMTime < CurrentTime - 10", false},
    {"CurrentTime = 44010", true},
    {"not FileSize > 4096", true},
    {"!(FileSize > 4096)", true},
    {"not not true", true},
    {"FileSize > 4096 or FileName like '*.txt'", true},
    {"FileSize > 4096 || FileSize < 10", false},
    {"FileSize > 1024 and FileName like 'r*'", true},
    {"FileSize > 1024 && FileName like 'x*'", false},
    {"true or false and false", true},  // "and" binds tighter than "or"
    {"(true or false) and false", false},
    {"true = (1 < 2)", true},
    {"  FileSize\t>\r\n1  ", true},
};

// Each text is parsed afresh; the streamed text names the row that failed.
TEST(Expression, Table) {
  const TKvFileFacts facts = Facts();
  for (const auto& c : kCases) {
    TCvExpression e(c.Text);
    EXPECT_EQ(e.Evaluate("report.TXT", facts), c.Expected) << c.Text;
  }
}

// The second constructor argument makes "like" case-sensitive. The table's "like '*.txt'" matching
// "report.TXT" shows the one-argument form ignores case in masks, while "=" does not.
TEST(Expression, LikeFollowsCaseSensitivity) {
  EXPECT_TRUE(TCvExpression("FileName like '*.TXT'", false).Evaluate("a.txt", {}));
  EXPECT_FALSE(TCvExpression("FileName like '*.TXT'", true).Evaluate("a.txt", {}));
}

// "or" and "and" stop at the first deciding operand, so a fact that is absent is not read.
TEST(Expression, ShortCircuit) {
  // A default TKvFileFacts has no size, so these pass only if the right operand is never
  // evaluated.
  TKvFileFacts noSize;
  EXPECT_TRUE(TCvExpression("true or FileSize > 0").Evaluate("a", noSize));
  EXPECT_FALSE(TCvExpression("false and FileSize > 0").Evaluate("a", noSize));
}

// CurrentTime is left out because it falls back to the clock rather than raising.
TEST(Expression, AbsentFactRaisesWhenRead) {
  const char* const vars[] = {"FileSize", "FileCTime", "FileMTime"};
  for (const char* v : vars) {
    TCvExpression e(std::string(v) + " > 0");
    try {
      e.Evaluate("a", TKvFileFacts{});
      ADD_FAILURE() << v;
    } catch (const ECvExprError& err) {
      // The message must name the absent fact.
      EXPECT_NE(std::string(err.what()).find(v), std::string::npos) << err.what();
    }
  }
  // With every fact present, a division by zero is still refused with ECvExprError.
  EXPECT_THROW(TCvExpression("FileSize / 0 > 1").Evaluate("a", Facts()), ECvExprError);
}

// Without a given "now" the local clock is used.
TEST(Expression, CurrentTimeDefaultsToNow) {
  // before is read ahead of evaluation, so CurrentTime is at least before. Comparing against
  // before - 1 leaves a day of slack for to_string's six-decimal rounding.
  const double before = CvDateTimeNow(false);
  TKvFileFacts facts;
  facts.FileMTime = before - 1.0 / 24;  // an hour ago
  EXPECT_TRUE(TCvExpression("FileMTime < CurrentTime").Evaluate("a", facts));
  EXPECT_TRUE(TCvExpression("CurrentTime >= " + std::to_string(before - 1)).Evaluate("a", facts));
}

TEST(Expression, DateTimeConversions) {
  // The Unix epoch maps to 25569. Two days plus 43200 s (half a day) gives 25571.5, and the
  // reverse conversion returns the same seconds.
  EXPECT_DOUBLE_EQ(CvDateTimeFromUnix(0), 25569.0);
  EXPECT_DOUBLE_EQ(CvDateTimeFromUnix(86400 * 2 + 43200), 25571.5);
  EXPECT_DOUBLE_EQ(CvDateTimeToUnix(25571.5), 86400 * 2 + 43200);
  const double utc = CvDateTimeNow(true);
  EXPECT_GT(utc, 45000.0);                               // after 2023
  // The local and UTC readings of now must differ by less than one unit.
  EXPECT_LT(std::abs(CvDateTimeNow(false) - utc), 1.0);  // time zones are less than a day apart
}

// Expected is matched as a substring of the message, not the whole message.
struct TErrorCase {
  const char* Text;
  const char* Expected;  // part of the message
};

// Positions count characters from 1. "FileSize >" has 10 characters, so its end is position 11; in
// "FileSize > 1 1" the second "1" is character 14.
const TErrorCase kErrors[] = {
    {"", "at position 1: expected a value instead of end of expression"},
    {"   ", "expected a value"},
    {"FileSize >", "at position 11: expected a value instead of end of expression"},
    {"FileSize > 1 1", "at position 14: unexpected \"1\""},
    {"(FileSize > 1", "expected \")\" instead of end of expression"},
    {"FileSize > 1)", "unexpected \")\""},
    {"Owner = 'root'", "unknown name \"Owner\""},
    {"FileName = 'abc", "string without closing quote"},
    {"FileSize > 1 ? 2", "unexpected character \"?\""},
    {"FileSize > 1 é", "unexpected character \"é\""},
    {"FileSize", "the result is a number, not a Boolean value"},
    {"FileName", "the result is a string"},
    {"FileSize = 'big'", "cannot compare a number with a string"},
    {"FileName > 3", "cannot compare a string with a number"},
    {"true < false", "does not order Boolean values"},
    {"FileName like 3", "\"like\" needs a string operand"},
    {"not FileSize", "\"not\" needs a Boolean operand"},
    {"-FileName = 'a'", "\"-\" needs a number operand"},
    {"FileSize and true", "\"and\" needs a Boolean operand"},
    {"true or 1", "\"or\" needs a Boolean operand"},
    {"FileName - 'a' = ''", "cannot combine a string with a string"},
    {"FileName * 2 = 1", "needs a number operand"},
    {"1e999 > 0", "number out of range"},
    {"FileSize > 1 = true", "unexpected \"=\""},
};

TEST(Expression, Errors) {
  for (const auto& c : kErrors) {
    try {
      // Errors come from the constructor, so reaching the next line means the text was accepted.
      TCvExpression e(c.Text);
      ADD_FAILURE() << "no error for: " << c.Text;
    } catch (const ECvExprError& err) {
      const std::string msg = err.what();
      EXPECT_EQ(msg.rfind("Invalid expression \"", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.Expected), std::string::npos) << "for " << c.Text << ": " << msg;
      EXPECT_EQ(err.ErrorCode, 0);
    }
  }
}

TEST(Expression, ErrorIsACorvaneError) {
  try {
    // An unclosed parenthesis fails on construction, and the error is also catchable as
    // ECorvaneError.
    TCvExpression e("(");
    FAIL();
  } catch (const ECorvaneError& err) {
    EXPECT_NE(std::string(err.what()).find("expected a value"), std::string::npos);
  }
}

// Hostile nesting is refused with an error instead of exhausting the stack.
TEST(Expression, NestingIsBounded) {
  // Each text nests 100000 levels. The flat "+1" chain is also expected to count as too deep.
  const std::string deepParens = std::string(100000, '(') + "true" + std::string(100000, ')');
  const std::string deepNot = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "not ";
    return s + "true";
  }();
  const std::string deepNeg = std::string(100000, '-') + "1 < 0";
  std::string longSum = "0";
  for (int i = 0; i < 100000; ++i) longSum += "+1";
  longSum += " > 0";
  const std::string* const texts[] = {&deepParens, &deepNot, &deepNeg, &longSum};
  for (const std::string* text : texts) {
    try {
      TCvExpression e(*text);
      ADD_FAILURE() << "accepted " << text->substr(0, 20);
    } catch (const ECvExprError& err) {
      EXPECT_NE(std::string(err.what()).find("too deeply nested"), std::string::npos) << err.what();
    }
  }
  // Moderate nesting and long flat chains of "or" and "and" are fine.
  EXPECT_TRUE(TCvExpression(std::string(50, '(') + "true" + std::string(50, ')')).Evaluate("a", {}));
  // A "false or" chain of 5000 is accepted, and its last operand, FileName = 'a', decides the
  // result as true.
  std::string chain = "false";
  for (int i = 0; i < 5000; ++i) chain += " or false";
  chain += " or FileName = 'a'";
  EXPECT_TRUE(TCvExpression(chain).Evaluate("a", {}));
}

TEST(Expression, CopiesEvaluateAlike) {
  // The copy b and the original a must evaluate independently against the same facts.
  TCvExpression a("FileSize > 10");
  TCvExpression b = a;
  TKvFileFacts f;
  f.FileSize = 11;
  EXPECT_TRUE(b.Evaluate("x", f));
  f.FileSize = 10;
  EXPECT_FALSE(a.Evaluate("x", f));
}

}  // namespace
