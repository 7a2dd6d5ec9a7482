// Reply assembly on the control connection, fed byte by byte and in chunks.
#include <gtest/gtest.h>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPReplyAssembler.h"

namespace {

// Feeds `wire` one byte at a time and collects every reply that completes.
std::vector<std::string> FeedBytewise(const std::string& wire) {
  TCvFTPReplyAssembler a;
  std::vector<std::string> replies;
  for (char c : wire) {
    a.Append(&c, 1);
    while (auto r = a.TakeReply()) replies.push_back(*r);
  }
  return replies;
}

struct TCase {
  const char* name;
  std::string wire;
  std::vector<std::string> replies;
};

class ReplyAssembly : public ::testing::TestWithParam<TCase> {};

TEST_P(ReplyAssembly, SplitsTheWireIntoReplies) {
  EXPECT_EQ(FeedBytewise(GetParam().wire), GetParam().replies);
  // All at once gives the same replies.
  TCvFTPReplyAssembler a;
  a.Append(GetParam().wire);
  std::vector<std::string> got;
  while (auto r = a.TakeReply()) got.push_back(*r);
  EXPECT_EQ(got, GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReplyAssembly,
    ::testing::Values(
        TCase{"OneLine", "220 ready\r\n", {"220 ready\r\n"}},
        TCase{"LfOnly", "220 ready\n331 pass\n", {"220 ready\n", "331 pass\n"}},
        TCase{"MultiLine",
              "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n",
              {"211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"}},
        TCase{"OtherCodeWithHyphenInside", "220-a\r\n331-b\r\n220 c\r\n", {"220-a\r\n331-b\r\n220 c\r\n"}},
        TCase{"LeadingCrLfDropped", "\r\n200 ok\r\n", {"200 ok\r\n"}},
        TCase{"TwoReplies", "150 go\r\n226 done\r\n", {"150 go\r\n", "226 done\r\n"}},
        TCase{"Incomplete", "220 rea", {}},
        TCase{"ShortLineInsideMultiLine", "230-x\r\n\r\n230 y\r\n", {"230-x\r\n\r\n230 y\r\n"}},
        TCase{"CodeWithoutTextAfterSpace", "200 \r\n", {"200 \r\n"}},
        // A line ends at its LF, CR or not, however the bytes were split into reads.
        TCase{"MixedLfThenCrLf", "220 ready\n331 pass\r\n", {"220 ready\n", "331 pass\r\n"}},
        TCase{"MixedCrLfThenLf", "220 ready\r\n331 pass\n", {"220 ready\r\n", "331 pass\n"}},
        TCase{"ContinuationLfFinalCrLf", "230-a\n b\n230 c\r\n200 x\n", {"230-a\n b\n230 c\r\n", "200 x\n"}},
        TCase{"BareCrInsideALine", "220 a\rb\n", {"220 a\rb\n"}}),
    [](const auto& p) { return p.param.name; });

TEST(ReplyAssemblyErrors, FinalLineWithAnotherCodeIsInvalid) {
  TCvFTPReplyAssembler a;
  a.Append("220-hello\r\n331 user\r\n");
  try {
    a.TakeReply();
    FAIL() << "no error";
  } catch (const ECvSSLCmdClientError&) {
    FAIL() << "wrong class";
  } catch (const ECvFTPSError& e) {
    EXPECT_STREQ(e.what(), "Invalid server reply");
    EXPECT_EQ(e.ErrorCode, 0);
  }
}

TEST(ReplyAssemblyErrors, MoreThan8192BytesWithoutFinalLineFails) {
  TCvFTPReplyAssembler a;
  a.Append("220-start\r\n");
  std::string filler(100, 'x');
  bool raised = false;
  for (int i = 0; i < 100 && !raised; ++i) {
    a.Append(" " + filler + "\r\n");
    try {
      EXPECT_FALSE(a.TakeReply().has_value());
    } catch (const ECvSSLCmdClientError& e) {
      EXPECT_STREQ(e.what(), "Invalid server reply");
      EXPECT_GT(a.Buffered(), 8192u);
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
}

TEST(ReplyAssemblyErrors, ExactlyAtTheBoundIsStillAccepted) {
  std::string line = "200 " + std::string(8192 - 6, 'a') + "\r\n";
  ASSERT_EQ(line.size(), 8192u);
  TCvFTPReplyAssembler a;
  a.Append(line);
  EXPECT_EQ(a.TakeReply(), line);
}

TEST(ReplyAssemblyCode, ParsesThreeDigits) {
  EXPECT_EQ(TCvFTPReplyAssembler::ParseCode("226 ok"), 226);
  EXPECT_EQ(TCvFTPReplyAssembler::ParseCode("22x ok"), -1);
  EXPECT_EQ(TCvFTPReplyAssembler::ParseCode("000 ok"), -1);
  EXPECT_EQ(TCvFTPReplyAssembler::ParseCode("22"), -1);
}

}  // namespace

// The bytes waiting for a reply are bounded with or without a line end: an endless line, or an
// endless multi-line reply, raises instead of growing, fed at once or in small pieces.
TEST(ReplyAssemblyErrors, UnterminatedDataBeyondTheBoundRaises) {
  const std::string endlessLine = "220 " + std::string(TCvFTPReplyAssembler::kMaxBuffered, 'x');
  std::string endlessReply = "220-start\r\n";
  while (endlessReply.size() <= TCvFTPReplyAssembler::kMaxBuffered) endlessReply += "220-more\r\n";
  for (const std::string& wire : {endlessLine, endlessReply}) {
    for (std::size_t piece : {std::size_t(1), std::size_t(100), wire.size()}) {
      TCvFTPReplyAssembler a;
      bool raised = false;
      for (std::size_t at = 0; at < wire.size() && !raised; at += piece) {
        a.Append(wire.substr(at, piece));
        try {
          EXPECT_FALSE(a.TakeReply().has_value());
        } catch (const ECvSSLCmdClientError&) {
          raised = true;
        }
      }
      EXPECT_TRUE(raised) << wire.substr(0, 12) << " in pieces of " << piece;
      EXPECT_LE(a.Buffered(), TCvFTPReplyAssembler::kMaxBuffered + piece);
    }
  }
}
