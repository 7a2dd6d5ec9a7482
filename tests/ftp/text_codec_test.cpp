// Text conversion of commands and replies.
#include <gtest/gtest.h>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPTextCodec.h"

TEST(TextCodec, WithoutCharsetOneBytePerCharacter) {
  TCvFTPTextCodec c;
  EXPECT_EQ(c.ToRemote("CWD caf\xC3\xA9"), "CWD caf\xE9");  // é -> 0xE9
  EXPECT_EQ(c.FromRemote("caf\xE9"), "caf\xC3\xA9");        // ISO 8859-1 in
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

// A character the charset cannot hold never goes out as another byte: U+010A and U+010D would be
// LF and CR by their low byte, U+20AC would be 0xAC.
TEST(TextCodec, UnencodableCharacterFailsInsteadOfMapping) {
  struct TRow {
    const char* Charset;
    std::string Text;
    const char* Shown;  // in the message
  };
  const TRow rows[] = {
      {"", "STOR x\xC4\x8AMKD inj1", "U+010A"}, {"", "MKD a\xC4\x8D", "U+010D"},
      {"", "CWD \xE2\x82\xAC", "U+20AC"},       {"", "CWD \xF0\x9F\x98\x80", "U+1F600"},
      {"ISO-8859-1", "MKD \xD0\x96", "U+0416"}, {"CP1251", "MKD \xC4\x8A", "U+010A"},
  };
  for (const TRow& r : rows) {
    TCvFTPTextCodec c;
    c.SetCharset(r.Charset);
    try {
      const std::string bytes = c.ToRemote(r.Text);
      ADD_FAILURE() << r.Charset << " " << r.Text << " became " << bytes;
    } catch (const ECvFTPSError& e) {
      EXPECT_NE(std::string(e.what()).find(r.Shown), std::string::npos) << e.what();
    }
  }
  // Latin-1 characters still go out as their byte, and the iconv path still converts.
  TCvFTPTextCodec latin;
  EXPECT_EQ(latin.ToRemote("MKD \xC3\xBF"), "MKD \xFF");
}
