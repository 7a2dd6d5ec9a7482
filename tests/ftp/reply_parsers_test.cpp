// Parsers of single replies and command-argument formatting.
#include <gtest/gtest.h>

#include "ftp/CvFTPDataProtection.h"
#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPReplyParsers.h"

using namespace cvftp;

TEST(PasvParse, ReadsHostAndPort) {
  auto a = ParsePasvReply("227 Entering Passive Mode (192,168,1,2,19,137)\r\n");
  EXPECT_EQ(a.Host, "192.168.1.2");
  EXPECT_EQ(a.Port, 5001);
  auto b = ParsePasvReply("227 =127,0,0,1,0,21");
  EXPECT_EQ(b.Host, "127.0.0.1");
  EXPECT_EQ(b.Port, 21);
}

TEST(PasvParse, MissingNumberIsAConversionError) {
  EXPECT_THROW(ParsePasvReply("227 Entering Passive Mode (192,168,1,2,19)\r\n"), ECvFTPConvertError);
  EXPECT_THROW(ParsePasvReply("227 no numbers"), ECvFTPConvertError);
  EXPECT_THROW(ParsePasvReply("227 (1,2,3,4,,5)"), ECvFTPConvertError);
}

TEST(EpsvParse, Forms) {
  auto a = ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)\r\n");
  EXPECT_EQ(a.Host, "");
  EXPECT_EQ(a.Port, 6446);
  auto b = ParseEpsvReply("229 ok ( !!::1!2121! )");
  EXPECT_EQ(b.Host, "::1");
  EXPECT_EQ(b.Port, 2121);
}

TEST(EpsvParse, UnusableRepliesAreInvalid) {
  for (const char* reply : {"229 Entering Extended Passive Mode |||6446|", "229 )(|||1|", "229 (|)", "229 (|6446|)"}) {
    try {
      ParseEpsvReply(reply);
      ADD_FAILURE() << reply;
    } catch (const ECvFTPSUnacceptedReplyError& e) {
      EXPECT_STREQ(e.what(), "Invalid server reply") << reply;
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
}

TEST(ActiveCommands, PortAndEprt) {
  EXPECT_EQ(FormatPortCommand("127.0.0.1", 5001), "PORT 127,0,0,1,19,137");
  EXPECT_EQ(FormatEprtCommand("::1", 5001), "EPRT |2|::1|5001|");
}

TEST(FeatParse, FlagsByTable) {
  auto f = ParseFeatures(
      "211-Features:\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n SIZE\r\n"
      " MLST type*;size*;modify*;\r\n MODE Z\r\n xcrc \"filename\"\r\n211 End\r\n");
  EXPECT_TRUE(f.ExtMDTMSupported);
  EXPECT_FALSE(f.ExtRESTSupported);
  EXPECT_TRUE(f.ExtOPTSUTF8Supported);
  EXPECT_TRUE(f.ExtSIZESupported);
  EXPECT_TRUE(f.ExtMLSTSupported);
  EXPECT_TRUE(f.ModeZSupported);
  EXPECT_TRUE(f.ExtXCRCSupported);
  EXPECT_FALSE(f.ExtMFMTSupported);
  auto g = ParseFeatures("211-x\r\n REST\r\n HOST\r\n211 SIZE\r\n");  // first and last line skipped
  EXPECT_TRUE(g.ExtRESTSupported);
  EXPECT_TRUE(g.ExtHOSTSupported);
  EXPECT_FALSE(g.ExtSIZESupported);
}

TEST(QuotedReply, PathBetweenQuotesOrRest) {
  EXPECT_EQ(ParseQuotedReply("257 \"/pub/data\" is current directory\r\n"), "/pub/data");
  EXPECT_EQ(ParseQuotedReply("257 \"/a b/c\"\r\n"), "/a b/c");
  EXPECT_EQ(ParseQuotedReply("257 \"/x\"\"y\" dir\r\n"), "/x");
  EXPECT_EQ(ParseQuotedReply("257 /home/u\r\n"), "/home/u\r\n");
}

TEST(SizeReply, Numbers) {
  EXPECT_EQ(ParseSizeReply("213 1024\r\n"), 1024);
  EXPECT_EQ(ParseSizeReply("213 1024 bytes\r\n"), 1024);
  EXPECT_EQ(ParseSizeReply("213 many\r\n"), 0);
  EXPECT_EQ(ParseSizeReply("213 8589934592\r\n"), 8589934592LL);
}

TEST(CommandVerb, UpperCaseWordBeforeTheParameter) {
  EXPECT_EQ(CommandVerb("cwd /a b"), "CWD");
  EXPECT_EQ(CommandVerb("Type I"), "TYPE");
  EXPECT_EQ(CommandVerb("PWD"), "PWD");
  EXPECT_EQ(CommandVerb(""), "");
}

TEST(ParameterQuoting, Modes) {
  EXPECT_EQ(QuoteParameter("a b", pqmNone, '"'), "a b");
  EXPECT_EQ(QuoteParameter("a b", pqmWithSpace, '"'), "\"a b\"");
  EXPECT_EQ(QuoteParameter("a\tb", pqmWithSpace, '\''), "'a\tb'");
  EXPECT_EQ(QuoteParameter("ab", pqmWithSpace, '"'), "ab");
  EXPECT_EQ(QuoteParameter("ab", pqmAll, '"'), "\"ab\"");
}

TEST(DataProtection, OutcomeTable) {
  struct Row {
    bool pbsz, prot, smart, wantProt, taken, cont;
  };
  const Row rows[] = {
      {true, true, true, false, false, true},    {false, true, false, true, true, true},
      {true, false, true, false, false, true},   {true, false, false, true, false, false},
      {false, false, true, false, true, false},  {false, false, true, true, true, true},
      {false, false, false, false, false, true}, {false, false, false, true, false, false},
  };
  for (const Row& r : rows) {
    auto o = CvDataProtectionOutcome(r.pbsz, r.prot, r.smart, r.wantProt);
    EXPECT_EQ(o.Protected, r.taken) << r.pbsz << r.prot << r.smart << r.wantProt;
    EXPECT_EQ(o.Continue, r.cont) << r.pbsz << r.prot << r.smart << r.wantProt;
  }
}

TEST(EpsvParse, EmptyPortFieldIsAConversionError) { EXPECT_THROW(ParseEpsvReply("229 (||6446|)"), ECvFTPConvertError); }
