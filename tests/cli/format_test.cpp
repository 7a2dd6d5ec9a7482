// Terminal text of qvt: progress line, ETA, summary, JSON strings and the masked session log.

#include <gtest/gtest.h>

#include "cli/lib/CliFormat.h"

using namespace qvcli;

TEST(CliFormat, EtaTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {{-1, "--:--"}, {0, "0:00"},     {59, "0:59"},
                                                        {65, "1:05"},  {3599, "59:59"}, {3723, "1:02:03"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(FormatEta(secs), text) << secs;
  EXPECT_EQ(EtaSeconds(0, 1000, 100), 10);
  EXPECT_EQ(EtaSeconds(950, 1000, 100), 1);
  EXPECT_EQ(EtaSeconds(500, 1000, 0), -1);
  EXPECT_EQ(EtaSeconds(2000, 1000, 10), 0);
}

TEST(CliFormat, ProgressLineFitsAndShowsItsParts) {
  const std::string line = ProgressLine(512 * 1024, 1024 * 1024, 1024, 3, 10, 100);
  EXPECT_LE(line.size(), 100u);
  EXPECT_TRUE(line.starts_with("[")) << line;
  EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
  EXPECT_NE(line.find(SizeText(512 * 1024) + " / " + SizeText(1024 * 1024)), std::string::npos) << line;
  EXPECT_NE(line.find("  " + SpeedText(1024) + "  "), std::string::npos) << line;
  EXPECT_NE(line.find("ETA 8:32"), std::string::npos) << line;
  EXPECT_NE(line.find("3/10 files"), std::string::npos) << line;
  // A narrow terminal drops the bar but keeps the figures.
  const std::string narrow = ProgressLine(0, 100, 0, 0, 1, 50);
  EXPECT_LE(narrow.size(), 50u);
  EXPECT_FALSE(narrow.starts_with("[")) << narrow;
  // Full and empty bars.
  EXPECT_NE(ProgressLine(100, 100, 1, 1, 1, 120).find("[========================================]"), std::string::npos);
  EXPECT_EQ(ProgressLine(0, 100, 1, 0, 1, 120).find('='), std::string::npos);
}

TEST(CliFormat, SummaryLine) {
  EXPECT_EQ(SummaryLine(3, 1, 0, 2048, 2.0),
            "3 files (" + SizeText(2048) + ") in 2.0 s, " + SpeedText(1024) + "; 1 skipped, 0 failed");
  EXPECT_EQ(SummaryLine(1, 0, 2, 0, 0.0), "1 file (0 bytes) in 0.0 s, 0 B/s; 0 skipped, 2 failed");
}

TEST(CliFormat, JsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JsonString(in), out);
}

// JSON output and the terminal take the same bytes as UTF-8: a sequence that is not well-formed
// is replaced byte by byte in JSON (U+FFFD) exactly where the terminal shows its bytes as escapes.
TEST(CliFormat, JsonAndTerminalAgreeOnWellFormedUtf8) {
  struct Row {
    std::string In;
    std::string Json;      // inside the quotes
    std::string Terminal;  // TerminalSafe
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Row rows[] = {
      // Well-formed, at the edges of each range: kept as they are.
      {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
      {"\xDF\xBF", "\xDF\xBF", "\xDF\xBF"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80", "\xE0\xA0\x80"},              // U+0800
      {"\xED\x9F\xBF", "\xED\x9F\xBF", "\xED\x9F\xBF"},              // U+D7FF
      {"\xEE\x80\x80", "\xEE\x80\x80", "\xEE\x80\x80"},              // U+E000
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      // Overlong forms of "/" in 2, 3 and 4 bytes.
      {"\xC0\xAF", r + r, "\\xc0\\xaf"},
      {"\xE0\x80\xAF", r + r + r, "\\xe0\\x80\\xaf"},
      {"\xF0\x80\x80\xAF", r + r + r + r, "\\xf0\\x80\\x80\\xaf"},
      // A UTF-16 surrogate (U+D800) and code points past U+10FFFF.
      {"\xED\xA0\x80", r + r + r, "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", r + r + r + r, "\\xf4\\x90\\x80\\x80"},
      {"\xF5\x80\x80\x80", r + r + r + r, "\\xf5\\x80\\x80\\x80"},
      // Cut sequences, a stray continuation byte, a lead byte before plain text.
      {"\xE2\x82", r + r, "\\xe2\\x82"},
      {"\xF0\x9F\x98", r + r + r, "\\xf0\\x9f\\x98"},
      {"\x80", r, "\\x80"},
      {"\xC3x", r + "x", "\\xc3x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonString(row.In), "\"" + row.Json + "\"") << row.Terminal;
    EXPECT_EQ(TerminalSafe(row.In), row.Terminal) << row.Terminal;
  }
}

TEST(CliFormat, SessionLogMasksSecrets) {
  EXPECT_EQ(MaskCommand("PASS Qv-test-Pass1"), "PASS (not shown)");
  EXPECT_EQ(MaskCommand("pass x"), "PASS (not shown)");
  EXPECT_EQ(MaskCommand("ACCT secret"), "ACCT (not shown)");
  EXPECT_EQ(MaskCommand("USER qvtest"), "USER qvtest");
  EXPECT_EQ(MaskCommand("RETR PASS"), "RETR PASS");
}

TEST(CliFormat, Dates) {
  EXPECT_EQ(DateText(0), "");
  EXPECT_EQ(DateText(45658.5), "2025-01-01 12:00");
}
