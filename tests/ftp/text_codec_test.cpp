// Text conversion of commands and replies.
#include <gtest/gtest.h>

#include "ftp/CvFTPTextCodec.h"

TEST(TextCodec, WithoutCharsetOneBytePerCharacter) {
  TCvFTPTextCodec c;
  EXPECT_EQ(c.ToRemote("CWD caf\xC3\xA9"), "CWD caf\xE9");          // é -> 0xE9
  EXPECT_EQ(c.ToRemote("\xE2\x82\xAC"), std::string("\xAC"));       // U+20AC -> low 8 bits
  EXPECT_EQ(c.FromRemote("caf\xE9"), "caf\xC3\xA9");                 // ISO 8859-1 in
  EXPECT_EQ(c.FromRemote(std::string("\x00\xFF", 2)), std::string("\x00\xC3\xBF", 3));
}

TEST(TextCodec, Utf8BothWays) {
  TCvFTPTextCodec c;
  c.SetCharset("utf8");
  EXPECT_EQ(c.ToRemote("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(c.FromRemote("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(c.FromRemote("a\xE9z"), "a\xEF\xBF\xBDz");  // invalid byte -> U+FFFD
  c.SetCharset("");
  EXPECT_EQ(c.FromRemote("\xE9"), "\xC3\xA9");
}

TEST(TextCodec, OtherCharsetThroughIconv) {
  TCvFTPTextCodec c;
  c.SetCharset("CP1251");
  EXPECT_EQ(c.ToRemote("\xD0\x96"), "\xC6");  // Ж
  EXPECT_EQ(c.FromRemote("\xC6"), "\xD0\x96");
}
