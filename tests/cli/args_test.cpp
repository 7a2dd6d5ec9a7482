// Command-line text of qvt: target URLs, options, conflict modes, rates and exit codes.

#include <gtest/gtest.h>

#include "cli/lib/CliArgs.h"
#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliUrl.h"

using namespace qvcli;

// One expected parse. implicit is the flag passed to ParseTargetUrl, and an empty string means
// that field stays empty.
struct UrlCase {
  const char* text;
  bool implicit;
  int protocol;
  const char* host;
  int port;
  const char* user;
  bool hasPassword;
  const char* password;
  const char* path;
};

TEST(CliUrl, ParsesTargets) {
  // Default ports are 21 for ftp and explicit ftps, 22 for sftp and 990 for implicit ftps. Port
  // 990 makes ftps implicit without the flag, and the flag makes it implicit on any port, e.g.
  // 4990. The scheme is matched in any case while the host keeps its case, and brackets are
  // stripped from an IPv6 host.
  const UrlCase cases[] = {
      {"ftp://example.org", false, kProtoFTP, "example.org", 21, "", false, "", ""},
      {"FTP://Example.org:2121/pub/x", false, kProtoFTP, "Example.org", 2121, "", false, "", "/pub/x"},
      {"ftps://bob@host", false, kProtoFTPSExplicit, "host", 21, "bob", false, "", ""},
      {"ftps://host:990", false, kProtoFTPSImplicit, "host", 990, "", false, "", ""},
      {"ftps://host", true, kProtoFTPSImplicit, "host", 990, "", false, "", ""},
      {"ftps://host:4990/d", true, kProtoFTPSImplicit, "host", 4990, "", false, "", "/d"},
      {"sftp://me@[::1]:2222/home/me", false, kProtoSFTP, "::1", 2222, "me", false, "", "/home/me"},
      {"sftp://10.0.0.5", false, kProtoSFTP, "10.0.0.5", 22, "", false, "", ""},
      {"ftp://a%40b:p%3Aw@h/my%20dir", false, kProtoFTP, "h", 21, "a@b", true, "p:w", "/my dir"},
      {"ftp://u:pa@ss@h", false, kProtoFTP, "h", 21, "u", true, "pa@ss", ""},
      {"ftp://u:@h", false, kProtoFTP, "h", 21, "u", true, "", ""},
  };
  // Percent escapes are decoded in user, password and path. The user ends at the first ':' and the
  // host begins after the last '@', so "u:pa@ss@h" gives user u and password pa@ss. "u:@h" counts
  // as a given, empty password.
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    TCliTarget t;
    std::string error;
    ASSERT_TRUE(ParseTargetUrl(c.text, c.implicit, t, error)) << error;
    EXPECT_EQ(t.Protocol, c.protocol);
    EXPECT_EQ(t.Host, c.host);
    EXPECT_EQ(t.Port, c.port);
    EXPECT_EQ(t.User, c.user);
    EXPECT_EQ(t.HasPassword, c.hasPassword);
    EXPECT_EQ(t.Password, c.password);
    EXPECT_EQ(t.Path, c.path);
  }
}

// Refused: a foreign or missing scheme, an empty host or user, an empty, zero, out-of-range or
// non-numeric port, an unclosed bracket, an encoded line break, and bad or short escapes. The
// implicit flag is refused for sftp and plain ftp. Each failure must also fill error.
TEST(CliUrl, RefusesMalformedTargets) {
  const std::pair<const char*, bool> cases[] = {
      {"http://host", false},    {"host", false},
      {"ftp://", false},         {"ftp://host:", false},
      {"ftp://host:0", false},   {"ftp://host:65536", false},
      {"ftp://host:21x", false}, {"ftp://[::1", false},
      {"ftp://@host", false},    {"ftp://host/a%0d%0aDELE%20x", false},  // a CR LF would end the FTP command early
      {"ftp://host/%zz", false}, {"ftp://host/%4", false},
      {"sftp://host", true},     {"ftp://host", true},
  };
  for (const auto& [text, implicit] : cases) {
    SCOPED_TRACE(text);
    TCliTarget t;
    std::string error;
    EXPECT_FALSE(ParseTargetUrl(text, implicit, t, error));
    EXPECT_FALSE(error.empty());
  }
}

// The password is dropped while user, host, port and path are kept, and implicit TLS is named in
// words.
TEST(CliUrl, DescriptionNeverShowsThePassword) {
  TCliTarget t;
  std::string error;
  ASSERT_TRUE(ParseTargetUrl("ftps://u:Secret1@h:990/x", false, t, error));
  EXPECT_EQ(DescribeTarget(t), "ftps://u@h:990/x (implicit TLS)");
}

// Options mix freely with the command's words, short flags combine as in "-rv", and "-j4" takes
// its value attached. A long option takes its value either after '=' or as the next word. "1.5M"
// is 1.5 × 1048576 = 1572864 bytes.
TEST(CliArgs, ParsesCommandsAndOptions) {
  TCliOptions o;
  std::string error;
  ASSERT_TRUE(ParseArguments({"get", "-rv", "ftp://h/d", "a", "b", "out", "-j4", "--if-exists=resume", "--limit-rate",
                              "1.5M", "--accept-new", "--save-trust"},
                             o, error))
      << error;
  EXPECT_EQ(o.Command, "get");
  EXPECT_EQ(o.Target, "ftp://h/d");
  EXPECT_EQ(o.Args, (std::vector<std::string>{"a", "b", "out"}));
  EXPECT_TRUE(o.Recursive);
  EXPECT_TRUE(o.Verbose);
  EXPECT_EQ(o.Jobs, 4);
  EXPECT_EQ(o.IfExists, ftmResume);
  EXPECT_EQ(o.LimitRate, 1572864);
  EXPECT_TRUE(o.AcceptNew && o.SaveTrust);

  // The same TCliOptions is reused, so ParseArguments must reset it: Target is expected empty here
  // although the first call set it.
  ASSERT_TRUE(ParseArguments({"-p", "My Server", "ls", "-l", "--json", "/pub"}, o, error)) << error;
  EXPECT_EQ(o.Profile, "My Server");
  EXPECT_TRUE(o.Target.empty());
  EXPECT_EQ(o.Args, std::vector<std::string>{"/pub"});
  EXPECT_TRUE(o.Long && o.Json);

  // After "--" a name that starts with "-" is an argument.
  ASSERT_TRUE(ParseArguments({"rm", "ftp://h", "--", "-odd"}, o, error)) << error;
  EXPECT_EQ(o.Args, std::vector<std::string>{"-odd"});

  // A profiles subcommand and its operand both land in Args.
  ASSERT_TRUE(ParseArguments({"profiles", "show", "X"}, o, error)) << error;
  EXPECT_EQ(o.Args, (std::vector<std::string>{"show", "X"}));
  ASSERT_TRUE(ParseArguments({"--help"}, o, error));
  EXPECT_TRUE(o.Help);
}

// Refused: no words at all, an unknown command, a missing target, too few or too many operands,
// jobs outside 1..64, an unknown conflict mode, a rate that is bad or zero, and --save-trust
// without --accept-new. Unknown options, the profile option given to profiles, and a target
// without a scheme are refused too.
TEST(CliArgs, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"fetch", "ftp://h"},
      {"ls"},
      {"ls", "ftp://h", "a", "b"},
      {"get", "ftp://h", "only-one"},
      {"put", "ftp://h", "only-one"},
      {"mv", "ftp://h", "a"},
      {"mkdir", "ftp://h"},
      {"rm", "-p"},
      {"ls", "ftp://h", "-j", "0"},
      {"ls", "ftp://h", "-j", "65"},
      {"ls", "ftp://h", "--if-exists", "append"},
      {"ls", "ftp://h", "--limit-rate", "fast"},
      {"ls", "ftp://h", "--limit-rate", "0"},
      {"ls", "ftp://h", "--save-trust"},
      {"ls", "ftp://h", "--bogus"},
      {"ls", "ftp://h", "-x"},
      {"profiles", "delete", "x"},
      {"profiles", "-p", "x"},
      {"ls", "host-without-scheme"},
  };
  for (const auto& argv : cases) {
    std::string joined;
    for (const auto& a : argv) joined += a + " ";
    SCOPED_TRACE(joined);
    TCliOptions o;
    std::string error;
    EXPECT_FALSE(ParseArguments(argv, o, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliArgs, ConflictModesAndRates) {
  const std::pair<const char*, TKvFileTransferMode> modes[] = {{"overwrite", ftmOverwrite},
                                                               {"skip", ftmSkip},
                                                               {"different-size", ftmOverwriteIfDiffSize},
                                                               {"resume", ftmResume}};
  for (const auto& [text, mode] : modes) {
    // Starts from a mode that no row expects, so a parse that left m untouched fails the compare.
    // ConflictModeName must give back the same text.
    TKvFileTransferMode m = ftmAppendToEnd;
    ASSERT_TRUE(ParseConflictMode(text, m)) << text;
    EXPECT_EQ(m, mode);
    EXPECT_STREQ(ConflictModeName(mode), text);
  }
  // Suffixes are binary multiples in either case, e.g. 64k = 64 × 1024 = 65536 and 0.5k = 512.
  const std::pair<const char*, std::int64_t> rates[] = {{"500", 500},    {"64k", 65536},     {"64K", 65536},
                                                        {"2M", 2097152}, {"1G", 1073741824}, {"0.5k", 512}};
  for (const auto& [text, bytes] : rates) {
    std::int64_t r = 0;
    ASSERT_TRUE(ParseRate(text, r)) << text;
    EXPECT_EQ(r, bytes) << text;
  }
  // "3G" is refused although "1G" is taken, and "0.1" comes to less than one byte.
  for (const char* bad : {"", "k", "-5", "5x", "3G", "0.1"}) {
    std::int64_t r = 0;
    EXPECT_FALSE(ParseRate(bad, r)) << bad;
  }
}

// Each failure kind has its own code from 1 to 5. Each code must also appear in the usage text
// with two spaces on either side, as in its table of exit codes.
TEST(CliExitCodes, KindsMapToDistinctDocumentedCodes) {
  const std::pair<TCliFailureKind, int> cases[] = {
      {TCliFailureKind::Usage, 1},          {TCliFailureKind::Operation, 2}, {TCliFailureKind::Connection, 3},
      {TCliFailureKind::Authentication, 4}, {TCliFailureKind::Trust, 5},
  };
  const std::string help = UsageText();
  for (const auto& [kind, code] : cases) {
    EXPECT_EQ(ExitCodeFor(kind), code);
    EXPECT_NE(help.find("  " + std::to_string(code) + "  "), std::string::npos) << code;
  }
}
