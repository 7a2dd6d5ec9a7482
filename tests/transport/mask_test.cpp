#include "transport/CvMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TWildCase {
  const char* Mask;
  const char* Name;
  bool CaseSensitive;
  bool Expected;
};

// One wildcard mask against one name.
const TWildCase kWildcards[] = {
    // "*" backtracks over every extension.
    {"*aab", "aaab", false, true},
    {"*ab*ab", "abxabab", false, true},
    {"a*b*c", "aXbYbZc", false, true},
    {"a*b*c", "aXbYbZ", false, false},
    // "*" and "?"
    {"*", "", false, true},
    {"*", "anything at all", false, true},
    {"*", ".", false, true},
    {"*", "..", false, true},
    {"?", "", false, false},
    {"?", "a", false, true},
    {"?", "ab", false, false},
    {"a?c", "abc", false, true},
    {"a?c", "ac", false, false},
    {"??", "é", false, false},  // one character, two bytes
    {"?", "é", false, true},
    {"?", "\xF0\x9F\x98\x80", false, true},  // one 4-byte character
    // Letter case: only A-Z/a-z fold.
    {"*.txt", "ABC.TXT", false, true},
    {"*.txt", "ABC.TXT", true, false},
    {"*.TXT", "abc.txt", true, false},
    {"report.txt", "REPORT.TXT", false, true},
    {"É", "é", false, false},
    {"é", "é", false, true},
    {"ß", "SS", false, false},
    // Trailing rules once the name is used up.
    {"*.*", "readme", false, true},
    {"*.*", "read.me", false, true},
    {"readme.", "readme", false, true},
    {"readme.", "readme.", false, true},
    {"readme*.", "readme", false, true},
    {"a.*", "a", false, true},
    {"a.*", "a.b.c", false, true},
    {"*.", "a.b", false, false},  // "." only stands in for a missing extension
    {"a**", "a", false, true},
    {"*.txt", "txt", false, false},
    {"*.txt", "a.txt.bak", false, false},
    {"a.*.", "a", false, true},
    {"a.?", "a", false, false},
    // Other characters compare exactly, "." included.
    {"a.b", "aXb", false, false},
    {"[ab]", "a", false, false},
    {"[ab]", "[ab]", false, true},
    // Invalid UTF-8 bytes are characters of their own.
    {"?", "\xFF", false, true},
    {"a\xFF", "a\xFF", false, true},
    {"a\xFF", "a\xFE", false, false},
};

TEST(MaskMatches, Table) {
  for (const auto& c : kWildcards) {
    EXPECT_EQ(MaskMatches(c.Name, c.Mask, c.CaseSensitive), c.Expected)
        << "mask '" << c.Mask << "' name '" << c.Name << "' case-sensitive " << c.CaseSensitive;
  }
}

// Many stars against a long name that almost matches: naive backtracking would take exponential
// time; the result must still be exact.
TEST(MaskMatches, ManyStarsStayCheap) {
  const std::string name(4000, 'a');
  std::string mask;
  for (int i = 0; i < 200; ++i) mask += "*a";
  EXPECT_TRUE(MaskMatches(name, mask, false));
  EXPECT_FALSE(MaskMatches(name, mask + "*b", false));
  EXPECT_TRUE(MaskMatches(name + "b", mask + "*b", false));
}

// The rules written as plain backtracking, for ASCII text: the reference the matcher must agree
// with on every input.
bool Backtrack(const std::string& n, size_t i, const std::string& m, size_t j, bool hasDot) {
  if (i == n.size()) {
    while (j < m.size() && m[j] == '*') ++j;
    if (j + 1 < m.size() && m[j] == '.' && m[j + 1] == '*') j += 2;
    if (j + 1 == m.size() && m[j] == '.' && !hasDot) ++j;
    return j == m.size();
  }
  if (j == m.size()) return false;
  if (m[j] == '*') return Backtrack(n, i, m, j + 1, hasDot) || Backtrack(n, i + 1, m, j, hasDot);
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  if (m[j] == '?' || fold(m[j]) == fold(n[i])) return Backtrack(n, i + 1, m, j + 1, hasDot);
  return false;
}

TEST(MaskMatches, AgreesWithBacktracking) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const char maskChars[] = "aB.*?";
  const char nameChars[] = "Ab.";
  for (int k = 0; k < 20000; ++k) {
    std::string mask, name;
    for (uint32_t i = next(8); i > 0; --i) mask += maskChars[next(5)];
    for (uint32_t i = next(8); i > 0; --i) name += nameChars[next(3)];
    const bool expected = Backtrack(name, 0, mask, 0, name.find('.') != std::string::npos);
    ASSERT_EQ(MaskMatches(name, mask, false), expected) << "mask '" << mask << "' name '" << name << "'";
  }
}

struct TMaskCase {
  const char* Mask;
  const char* Name;
  bool CaseSensitive;
  bool Expected;
};

// Whole masks as the clients prepare them.
const TMaskCase kMasks[] = {
    {"*.txt|*.log", "a.TXT", false, true},
    {"*.txt|*.log", "a.TXT", true, false},
    {"*.txt|*.log", "b.log", true, true},
    {"*.txt|*.log", "c.doc", false, false},
    {"a*.txt|b*.log", "alpha.txt", false, true},
    {"a*.txt|b*.log", "beta.log", false, true},
    {"a*.txt|b*.log", "alpha.log", false, false},
    // A name with "|" used as a mask is two masks.
    {"a|b.txt", "a", false, true},
    {"a|b.txt", "b.txt", false, true},
    {"a|b.txt", "a|b.txt", false, false},
    // Empty alternatives are dropped; an empty mask matches nothing.
    {"", "", false, false},
    {"", "a", false, false},
    {"|", "a", false, false},
    {"||a||", "a", false, true},
    {"*", ".", false, true},
    {"*", "..", false, true},
    // Prefixes ignore letter case.
    {"regex:\\.txt$", "a.txt", false, true},
    {"REGEX:\\.txt$", "a.txt", false, true},
    {"Regex:^a", "ba", false, false},
    {"regex:port", "report.txt", false, true},  // anywhere in the name
    {"regex:^.$", "é", false, true},            // UTF mode: one character
    {"regex:^a", "A", false, false},            // the pattern is used as written
    {"regex:(?i)^a", "A", false, true},
    {"regex:", "anything", false, true},      // the empty pattern matches everywhere
    {"regex:^x", "\xFF\xFEx", false, false},  // a name that is not UTF-8 still matches cleanly
    {"regex:x", "\xFF\xFEx", false, true},
    // "regex:" inside a name that is not at the start is a plain mask.
    {"a|regex:x", "regex:x", false, true},
    {"EXPR:FileName = 'a'", "a", false, true},
    {"expr:FileName like '*.TXT'", "a.txt", false, true},
    {"expr:FileName like '*.TXT'", "a.txt", true, false},
};

TEST(FileMask, Table) {
  for (const auto& c : kMasks) {
    TCvFileMask mask(c.Mask, c.CaseSensitive);
    EXPECT_EQ(mask.Matches(c.Name), c.Expected)
        << "mask '" << c.Mask << "' name '" << c.Name << "' case-sensitive " << c.CaseSensitive;
  }
}

TEST(FileMask, KindAndAlternatives) {
  TCvFileMask wild("*.txt||a?c.*|");
  EXPECT_EQ(wild.Kind(), TKvMaskKind::mkWildcards);
  EXPECT_EQ(wild.Alternatives(), (std::vector<std::string>{"*.txt", "a?c.*"}));
  EXPECT_EQ(TCvFileMask("rEgEx:a|b").Kind(), TKvMaskKind::mkRegex);
  EXPECT_EQ(TCvFileMask("Expr:true").Kind(), TKvMaskKind::mkExpression);
  TCvFileMask empty;
  EXPECT_FALSE(empty.Matches("a"));
  // Copies share the prepared form and match the same way.
  TCvFileMask rx("regex:^b");
  TCvFileMask copy = rx;
  EXPECT_TRUE(copy.Matches("bx"));
  EXPECT_FALSE(copy.Matches("xb"));
}

TEST(FileMask, BadRegexIsReportedWhenPrepared) {
  const char* const bad[] = {"regex:(abc", "regex:a{2,1}", "regex:[z-a]", "regex:\\C", "regex:\xFF"};
  for (const char* m : bad) {
    try {
      TCvFileMask mask(m);
      ADD_FAILURE() << "no error for " << m;
    } catch (const ECvMaskError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid regular expression"), std::string::npos) << e.what();
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
  try {
    TCvFileMask mask("regex:(abc");
  } catch (const ECorvaneError& e) {
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
  }
}

TEST(FileMask, BadExpressionIsReportedWhenPrepared) {
  EXPECT_THROW(TCvFileMask("expr:FileSize >"), ECvExprError);
  EXPECT_THROW(TCvFileMask("expr:"), ECvExprError);
  EXPECT_THROW(TCvFileMask("expr:Owner = 'root'"), ECvExprError);
}

// Catastrophic backtracking: the match must end, either with an answer or with the limit error.
TEST(FileMask, PathologicalRegexEnds) {
  TCvFileMask mask("regex:^(a+)+$");
  const std::string name = std::string(40, 'a') + "b";
  bool limited = false;
  try {
    EXPECT_FALSE(mask.Matches(name));
  } catch (const ECvMaskError& e) {
    limited = true;
    EXPECT_NE(std::string(e.what()).find("exceeded its matching limit"), std::string::npos) << e.what();
  }
  RecordProperty("limited", limited ? "yes" : "no");
  // The same prepared mask still answers normal questions afterwards.
  EXPECT_TRUE(mask.Matches("aaaa"));
}

TEST(FileMask, ExpressionSeesFacts) {
  TCvFileMask mask("expr:FileSize > 100 and FileMTime < CurrentTime - 1");
  TKvFileFacts facts;
  facts.FileSize = 200;
  facts.FileMTime = 40000.0;
  facts.CurrentTime = 40002.0;
  EXPECT_TRUE(mask.Matches("x", facts));
  facts.FileMTime = 40001.5;
  EXPECT_FALSE(mask.Matches("x", facts));
  facts.FileSize.reset();
  EXPECT_THROW(mask.Matches("x", facts), ECvExprError);
}

}  // namespace
