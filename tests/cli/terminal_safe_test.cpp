// What qvt prints of a server's words (names, replies, banners) cannot drive the terminal: control
// and escape characters come out as visible text, printable UTF-8 stays as it is.
#include <gtest/gtest.h>

#include "cli/lib/CliFormat.h"

using namespace qvcli;

TEST(TerminalSafe, ControlAndEscapeCharactersBecomeVisible) {
  struct Row {
    std::string In;
    std::string Out;
  } rows[] = {
      {"plain name.txt", "plain name.txt"},
      {"Z\xC3\xBCrich-\xE6\x96\x87.txt", "Z\xC3\xBCrich-\xE6\x96\x87.txt"},
      {"\x1b]0;pwned\x07title", "\\x1b]0;pwned\\x07title"},    // OSC: set the window title
      {"red\x1b[31mtext\x1b[0m", "red\\x1b[31mtext\\x1b[0m"},  // CSI colour
      {"over\rwrite", "over\\rwrite"},                         // CR rewrites the line
      {"two\nlines", "two\\nlines"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x9B"
       "31m",
       "c1\\u009b31m"},                  // C1 CSI, U+009B
      {"bad\xFF\xC3", "bad\\xff\\xc3"},  // not UTF-8
      {"nul" + std::string(1, '\0') + "x", "nul\\x00x"},
      {"tab\there", "tab\there"},
  };
  for (const Row& r : rows) EXPECT_EQ(TerminalSafe(r.In), r.Out) << r.In;
  // Lines of a multi-line reply keep their line breaks when asked, nothing else.
  EXPECT_EQ(TerminalSafe("230-a\n230 b\x1b[2J", true), "230-a\n230 b\\x1b[2J");
  // No output byte is a control character except the kept tab and line feed.
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (char c : TerminalSafe(all, true)) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 || c == '\t' || c == '\n') << int(u);
    EXPECT_NE(u, 0x7f);
  }
  // JSON keeps names exact (escaped), unlike the terminal.
  EXPECT_EQ(JsonString("a\x1b[31m"), "\"a\\u001b[31m\"");
}
