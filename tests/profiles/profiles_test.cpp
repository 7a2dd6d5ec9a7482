/*
 * Checks how a server profile is stored and read back: the values a new profile holds, the exact
 * XML that ToXml and SaveToFile write, and how ReadXml and LoadFromFile fill a profile from either
 * XML layout. A profile is built with setters, written out, then read into a fresh or prefilled
 * profile, so the comparisons show which fields a read overwrites and which it keeps. Passwords go
 * through WritePassword and ReadPassword, which store hex text from the scrambler; the scrambler's
 * vectors and hex rules are also checked on their own. Failures arrive as EProfileError, whose
 * message ReadError captures.
 */
#include "profiles/UProfiles.h"
#include "profiles/USimpleCrypto.h"

#include "common/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <climits>
#include <functional>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// with the expected layout instead of stopping the test.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeds and every byte is written; a short write counts as a failure.
bool WriteFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Every persisted property, so that round trips compare all of them.
void ExpectSameProfile(const TServerProfile& a, const TServerProfile& b) {
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.Protocol(), b.Protocol());
  EXPECT_EQ(a.ServerAddr(), b.ServerAddr());
  EXPECT_EQ(a.ServerPort(), b.ServerPort());
  EXPECT_EQ(a.Username(), b.Username());
  EXPECT_EQ(a.Password(), b.Password());
  EXPECT_EQ(a.Certificate(), b.Certificate());
  EXPECT_EQ(a.CertPassword(), b.CertPassword());
  EXPECT_EQ(a.ULSpeedLimit(), b.ULSpeedLimit());
  EXPECT_EQ(a.DLSpeedLimit(), b.DLSpeedLimit());
  EXPECT_EQ(a.Compression(), b.Compression());
  EXPECT_EQ(a.PassiveMode(), b.PassiveMode());
  EXPECT_EQ(a.UseFTPS(), b.UseFTPS());
  EXPECT_EQ(a.Root(), b.Root());
  EXPECT_EQ(a.AuthCmd(), b.AuthCmd());
  EXPECT_EQ(a.Threads(), b.Threads());
  EXPECT_EQ(a.BufSize(), b.BufSize());
  EXPECT_EQ(a.KeepAlive(), b.KeepAlive());
  EXPECT_EQ(a.IPv6(), b.IPv6());
}

// Sets five values and leaves the rest at their construction values, so its ToXml is the short
// known layout below and it gives a known starting state that a read must either overwrite or
// keep.
TServerProfile Office() {
  TServerProfile p;
  p.SetName("Office");
  p.SetProtocol(3);
  p.SetServerAddr("10.0.0.5");
  p.SetServerPort(22);
  p.SetUsername("bob");
  return p;
}

// Runs ReadXml and returns the message it raised, or "" when it did not raise.
QString ReadError(TServerProfile& p, const QByteArray& xml) {
  try {
    p.ReadXml(xml);
  } catch (const EProfileError& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

// Besides the defaults, checks the property table: 19 entries, Name first and IPv6 last, and entry
// 5 (Password, sixth in the order the getters and the written layout follow) of kind Bytes.
TEST(ServerProfile, ConstructionValues) {
  const TServerProfile p;
  EXPECT_EQ(p.Name(), "");
  EXPECT_EQ(p.Protocol(), 0);
  EXPECT_EQ(p.ServerAddr(), "");
  EXPECT_EQ(p.ServerPort(), 21);
  EXPECT_EQ(p.Username(), "");
  EXPECT_EQ(p.Password(), "");
  EXPECT_EQ(p.Certificate(), "");
  EXPECT_EQ(p.CertPassword(), "");
  EXPECT_EQ(p.ULSpeedLimit(), 0);
  EXPECT_EQ(p.DLSpeedLimit(), 0);
  EXPECT_FALSE(p.Compression());
  EXPECT_FALSE(p.PassiveMode());
  EXPECT_FALSE(p.UseFTPS());
  EXPECT_EQ(p.Root(), "/");
  EXPECT_EQ(p.AuthCmd(), 0);
  EXPECT_EQ(p.Threads(), 2);
  EXPECT_EQ(p.BufSize(), 256);
  EXPECT_EQ(p.KeepAlive(), 60);
  EXPECT_FALSE(p.IPv6());
  // XMLFile stays empty until a save or load records a path.
  EXPECT_EQ(p.XMLFile, "");
  ASSERT_EQ(TServerProfile::PropCount(), 19);
  EXPECT_STREQ(TServerProfile::PropInfo(0).Name, "Name");
  EXPECT_STREQ(TServerProfile::PropInfo(18).Name, "IPv6");
  EXPECT_EQ(TServerProfile::PropInfo(5).Kind, TServerProfile::TPropKind::Bytes);
}

// The layout: attributes in property-table order, CRLF line ends, a two-space indent and no line
// end after the closing root tag. The empty Password, Certificate and CertPassword are left out,
// while numbers and booleans are always written, booleans as 0 or 1.
TEST(ServerProfileFile, WritesTheExactLayout) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString path = temp.path() + "/office.qtprof";
  TServerProfile p = Office();
  p.SaveToFile(path);
  // SaveToFile records the path, and SaveChanges later writes back to that path.
  EXPECT_EQ(p.XMLFile, path);
  EXPECT_EQ(ReadFile(path), QByteArray("<data PropFormat=\"attr\">\r\n"
                                       "  <TServerProfile Name=\"Office\" Protocol=\"3\" ServerAddr=\"10.0.0.5\" "
                                       "ServerPort=\"22\" Username=\"bob\" ULSpeedLimit=\"0\" DLSpeedLimit=\"0\" "
                                       "Compression=\"0\" PassiveMode=\"0\" UseFTPS=\"0\" Root=\"/\" AuthCmd=\"0\" "
                                       "Threads=\"2\" BufSize=\"256\" KeepAlive=\"60\" IPv6=\"0\" />\r\n"
                                       "</data>"));
  // The file holds an obfuscated password: new files are private.
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// ToXml writes &, <, >, double quotes and apostrophes as named entities, and tab, CR and LF as
// numeric references, so that XML attribute-value normalization does not turn them into spaces on
// reading. Text outside ASCII goes out as raw UTF-8 bytes.
TEST(ServerProfileFile, WritesEveryPropertyWithEntitiesAndUtf8) {
  TServerProfile p;
  p.SetName(QString::fromUtf8("B\xC3\xBCro \xF0\x9F\x93\x81 <A&B>"));
  p.SetProtocol(1);
  p.SetServerAddr("ftp.example.org");
  p.SetServerPort(2121);
  p.SetUsername("o'neil \"the\" user");
  // SetPassword and SetCertPassword store their text as given, with no scrambling, so "0A1B" and
  // "FF" appear in the output unchanged.
  p.SetPassword("0A1B");
  p.SetCertificate("/home/o/certs/a&b.p12");
  p.SetCertPassword("FF");
  // The limits are written as signed decimals: -1 stays -1, and the int maximum is written in
  // full.
  p.SetULSpeedLimit(-1);
  p.SetDLSpeedLimit(2147483647);
  p.SetCompression(true);
  p.SetPassiveMode(true);
  p.SetUseFTPS(true);
  p.SetRoot("/pub/tab\there\r\n");
  p.SetAuthCmd(4);
  p.SetThreads(64);
  p.SetBufSize(1024);
  p.SetKeepAlive(0);
  p.SetIPv6(true);
  EXPECT_EQ(p.ToXml(), QByteArray("<data PropFormat=\"attr\">\r\n"
                                  "  <TServerProfile Name=\"B\xC3\xBCro \xF0\x9F\x93\x81 &lt;A&amp;B&gt;\" "
                                  "Protocol=\"1\" ServerAddr=\"ftp.example.org\" ServerPort=\"2121\" "
                                  "Username=\"o&apos;neil &quot;the&quot; user\" Password=\"0A1B\" "
                                  "Certificate=\"/home/o/certs/a&amp;b.p12\" CertPassword=\"FF\" "
                                  "ULSpeedLimit=\"-1\" DLSpeedLimit=\"2147483647\" Compression=\"1\" "
                                  "PassiveMode=\"1\" UseFTPS=\"1\" Root=\"/pub/tab&#9;here&#13;&#10;\" "
                                  "AuthCmd=\"4\" Threads=\"64\" BufSize=\"1024\" KeepAlive=\"0\" IPv6=\"1\" />\r\n"
                                  "</data>"));
}

// Uses the extremes of each range (INT_MIN, INT_MAX, zero and negative values) and uses
// WritePassword and WriteCertPass, so the file carries the scrambled hex. The loaded copy must
// then unscramble that hex to the original text.
TEST(ServerProfileFile, RoundTripsEveryProperty) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString path = temp.path() + "/all.qtprof";
  TServerProfile p;
  p.SetName(QString::fromUtf8("\"Quotes\" & 'apostrophes' <tags> \xE2\x98\x83 \xF0\x9D\x84\x9E"));
  p.SetProtocol(2);
  p.SetServerAddr("::1");
  p.SetServerPort(990);
  p.SetUsername("user&name");
  p.WritePassword(QString::fromUtf8("p\xC3\xA4ss \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"));
  p.SetCertificate("/c/x.pfx");
  p.WriteCertPass("cert & pass");
  p.SetULSpeedLimit(INT_MIN);
  p.SetDLSpeedLimit(INT_MAX);
  p.SetCompression(true);
  p.SetPassiveMode(false);
  p.SetUseFTPS(true);
  // The tab, CR and LF survive the round trip only because they are written as numeric references.
  p.SetRoot("/a b/\tc\r\nd");
  p.SetAuthCmd(3);
  p.SetThreads(1);
  p.SetBufSize(0);
  p.SetKeepAlive(-60);
  p.SetIPv6(true);
  p.SaveToFile(path);

  TServerProfile q;
  // A successful load returns true and also records the path in XMLFile.
  EXPECT_TRUE(q.LoadFromFile(path));
  EXPECT_EQ(q.XMLFile, path);
  ExpectSameProfile(p, q);
  EXPECT_EQ(q.ReadPassword(), QString::fromUtf8("p\xC3\xA4ss \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"));
  EXPECT_EQ(q.ReadCertPass(), "cert & pass");
}

// The reading profile q starts with non-empty values in each text field that p leaves out, so the
// equality check proves that an absent text attribute reads as empty rather than keeping the old
// value.
TEST(ServerProfileFile, EmptyTextsAreLeftOutAndReadBackEmpty) {
  TServerProfile p;
  p.SetName("");
  p.SetRoot("");
  p.SetProtocol(3);
  p.SetThreads(7);
  p.SetPassiveMode(true);
  const QByteArray xml = p.ToXml();
  // Each pattern starts with a space; without it, "Password=" would also match inside
  // "CertPassword=".
  for (const char* name :
       {" Name=", " ServerAddr=", " Username=", " Password=", " Certificate=", " CertPassword=", " Root="}) {
    EXPECT_FALSE(xml.contains(name)) << name;
  }
  TServerProfile q = Office();
  q.WritePassword("old");
  q.WriteCertPass("old");
  q.SetCertificate("/old");
  q.ReadXml(xml);
  ExpectSameProfile(p, q);
  EXPECT_EQ(q.ReadPassword(), "");
}

// SaveChanges writes only when XMLFile names a file that already exists. It creates no file,
// either before the first save or after the file has been deleted, and XMLFile keeps the path
// either way.
TEST(ServerProfileFile, SaveChangesRewritesOnlyAnExistingFile) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString path = temp.path() + "/p.qtprof";
  TServerProfile p = Office();
  p.SaveChanges();  // no file yet: nothing happens
  EXPECT_TRUE(QDir(temp.path()).isEmpty());

  p.SaveToFile(path);
  p.SetServerPort(2222);
  p.SaveChanges();
  TServerProfile q;
  q.LoadFromFile(path);
  EXPECT_EQ(q.ServerPort(), 2222);

  ASSERT_TRUE(QFile::remove(path));
  p.SetServerPort(22);
  p.SaveChanges();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(p.XMLFile, path);
}

// A failed load or save raises EProfileError carrying the system's error text, and what() gives
// the same text as Message(). The path is recorded in XMLFile even on failure, and a failed load
// leaves every property unchanged.
TEST(ServerProfileFile, FileErrorsRaiseTheSystemText) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  TServerProfile p = Office();
  const QString missing = temp.path() + "/missing.qtprof";
  try {
    p.LoadFromFile(missing);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const EProfileError& e) {
    EXPECT_TRUE(e.Message().contains("No such file or directory")) << e.Message().toStdString();
    EXPECT_EQ(std::string(e.what()), e.Message().toStdString());
  }
  EXPECT_EQ(p.XMLFile, missing);
  EXPECT_EQ(p.Name(), "Office");

  const QString unwritable = temp.path() + "/no-such-folder/p.qtprof";
  EXPECT_THROW(p.SaveToFile(unwritable), EProfileError);
  EXPECT_EQ(p.XMLFile, unwritable);
  EXPECT_FALSE(QFileInfo::exists(unwritable));
}

// The two keys give different output for the same input, the output has two upper-case hex digits
// per input byte, an empty input gives empty output, and UnscrambleFromHex reverses ScrambleToHex.
TEST(Scrambler, KnownVectorsAndKeySchedule) {
  // Worked by hand from the key schedule: c = b ^ (K >> 8); K = ((c + K) * M + A) mod 65536.
  EXPECT_EQ(ScrambleToHex("ab", QvScramble::kPasswordKey), "3B97");
  EXPECT_EQ(ScrambleToHex("ab", QvScramble::kCertPasswordKey), "FFFA");
  EXPECT_EQ(ScrambleToHex("secret", QvScramble::kPasswordKey), "293D48447B17");
  EXPECT_EQ(ScrambleToHex("", QvScramble::kPasswordKey), "");
  EXPECT_EQ(UnscrambleFromHex("293D48447B17", QvScramble::kPasswordKey), "secret");
}

// Hex digits are read in either case, and a trailing odd digit is dropped. Any pair that is not
// two hex digits, including one that contains a space, makes the whole result empty rather than
// partial.
TEST(Scrambler, HexInputRules) {
  const quint16 key = QvScramble::kPasswordKey;
  const struct {
    const char* Text;
    const char* Plain;
  } cases[] = {
      {"293d48447b17", "secret"},  // lower case
      {"293D48447b17", "secret"},  // mixed
      {"3B975", "ab"},             // odd last character ignored
      {"3B9G", ""},                // a pair that is not hex
      {"3B 97", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnscrambleFromHex(c.Text, key), c.Plain) << c.Text;
}

// The stored Password always has two upper-case hex digits per UTF-8 byte, for inputs from empty
// to 300 characters. Because the two fields use different keys, the same non-empty input gives
// different hex.
TEST(ServerProfilePasswords, RoundTripAnyUnicodeWithTwoDigitsPerUtf8Byte) {
  const QString inputs[] = {
      "",
      "a",
      "secret",
      "p@ss w0rd!\"'<>&",
      QString::fromUtf8("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"),
      QString::fromUtf8("\xE6\xBC\xA2\xE5\xAD\x97"),
      QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9D\x84\x9E\xF0\xA0\x80\x80"),
      QString(300, QChar(u'x')),
  };
  for (const QString& input : inputs) {
    TServerProfile p;
    p.WritePassword(input);
    p.WriteCertPass(input);
    // The bytes are counted after UTF-8 encoding, not as QString length. "a" is 1 byte and gives 2
    // digits; the 300 'x' give 600 digits, and a character needing four UTF-8 bytes adds 8.
    const qsizetype bytes = input.toUtf8().size();
    EXPECT_EQ(p.Password().size(), 2 * bytes);
    EXPECT_EQ(p.Password(), p.Password().toUpper());
    EXPECT_EQ(p.ReadPassword(), input);
    EXPECT_EQ(p.ReadCertPass(), input);
    if (bytes > 0) {
      EXPECT_NE(p.Password(), p.CertPassword()) << input.toStdString();
    }
  }
}

// In the node layout each property is a child element. Element names, including the profile
// element's, match in any letter case, and entities and CDATA join into one text. "+7" is
// accepted. When a property repeats, the first value wins (2222, not 9999). Only the first profile
// element is read, so "second" is ignored.
TEST(ServerProfileReading, NodeLayoutAndCaseRules) {
  const QByteArray node =
      "<data>\n"
      "  <tserverprofile>\n"
      "    <NAME>Node &amp; Co</NAME><protocol>3</protocol><ServerAddr>h<![CDATA[<x>]]></ServerAddr>\n"
      "    <ServerPort>2222</ServerPort><Username>u</Username><Password>3b97</Password>\n"
      "    <ULSpeedLimit>-5</ULSpeedLimit><DLSpeedLimit>+7</DLSpeedLimit><Compression>true</Compression>\n"
      "    <PassiveMode>1</PassiveMode><UseFTPS>false</UseFTPS><Root>/r</Root><AuthCmd>2</AuthCmd>\n"
      "    <Threads>4</Threads><BufSize>8</BufSize><KeepAlive>30</KeepAlive><IPv6>0</IPv6>\n"
      "    <ServerPort>9999</ServerPort>\n"
      "  </tserverprofile>\n"
      "  <TServerProfile><Name>second</Name></TServerProfile>\n"
      "</data>";
  // The root's name is not checked. A PropFormat of "NODE" or "unknown", no PropFormat, or an
  // attribute spelled "propformat" all lead to the node layout, so the attribute name is matched
  // exactly.
  for (const QByteArray& root :
       {QByteArray("<data>"), QByteArray("<data PropFormat=\"NODE\">"), QByteArray("<other PropFormat=\"unknown\">"),
        QByteArray("<data propformat=\"attr\">")}) {
    QByteArray xml = node;
    xml.replace("<data>", root);
    // Renames the closing tag too, so the XML stays well formed when the root element is renamed.
    if (!root.startsWith("<data")) xml.replace("</data>", "</other>");
    TServerProfile p;
    p.ReadXml(xml);
    EXPECT_EQ(p.Name(), "Node & Co") << root.constData();
    EXPECT_EQ(p.Protocol(), 3);
    EXPECT_EQ(p.ServerAddr(), "h<x>");
    EXPECT_EQ(p.ServerPort(), 2222);
    EXPECT_EQ(p.ReadPassword(), "ab");
    EXPECT_EQ(p.ULSpeedLimit(), -5);
    EXPECT_EQ(p.DLSpeedLimit(), 7);
    EXPECT_TRUE(p.Compression());
    EXPECT_TRUE(p.PassiveMode());
    EXPECT_FALSE(p.UseFTPS());
    EXPECT_EQ(p.Root(), "/r");
    EXPECT_EQ(p.AuthCmd(), 2);
    EXPECT_EQ(p.Threads(), 4);
    EXPECT_EQ(p.BufSize(), 8);
    EXPECT_EQ(p.KeepAlive(), 30);
    // The node text has no Certificate element, so it reads as empty.
    EXPECT_EQ(p.Certificate(), "");
  }
}

// In the attr layout, the PropFormat value ("ATTR") and the profile element name match in any
// case, but attribute names must match exactly. "serverport" and "IPV6" are therefore not read.
// Username and Root are absent here, so they read as empty, replacing "bob" and "/".
TEST(ServerProfileReading, AttrLayoutMatchesNamesExactly) {
  TServerProfile p = Office();
  p.SetIPv6(true);
  p.ReadXml(
      "<x PropFormat=\"ATTR\"><TSERVERPROFILE Name=\"n\" serverport=\"22\" Protocol=\"1\" "
      "Password=\"3b97\" IPV6=\"1\"/></x>");
  EXPECT_EQ(p.Name(), "n");
  EXPECT_EQ(p.Protocol(), 1);
  EXPECT_EQ(p.ServerPort(), INT_MIN);  // "serverport" is not "ServerPort"
  EXPECT_FALSE(p.IPv6());
  EXPECT_EQ(p.Username(), "");
  EXPECT_EQ(p.Root(), "");
  EXPECT_EQ(p.ReadPassword(), "ab");
}

// With its attribute removed, ServerPort reads as INT_MIN, and IPv6 reads as false although p held
// true. Compression is still in the text as 0, which overwrites the earlier true.
TEST(ServerProfileReading, MissingValuesTakeTheirAbsentForms) {
  TServerProfile p = Office();
  p.SetIPv6(true);
  p.SetCompression(true);
  QByteArray xml = Office().ToXml();
  xml.replace(" ServerPort=\"22\"", "").replace(" IPv6=\"0\"", "");
  p.ReadXml(xml);
  EXPECT_EQ(p.ServerPort(), INT_MIN);
  EXPECT_FALSE(p.IPv6());
  EXPECT_FALSE(p.Compression());
  EXPECT_EQ(p.Name(), "Office");
}

// The password fields keep the text exactly as read, even when it is not hex; only ReadPassword
// and ReadCertPass turn a non-hex pair into an empty result.
TEST(ServerProfileReading, NonHexPasswordReadsBackEmpty) {
  TServerProfile p;
  p.ReadXml("<data PropFormat=\"attr\"><TServerProfile Password=\"3B9Z\" CertPassword=\"zz\"/></data>");
  EXPECT_EQ(p.Password(), "3B9Z");
  EXPECT_EQ(p.ReadPassword(), "");
  EXPECT_EQ(p.ReadCertPass(), "");
}

// "auto" in any letter case is refused with a fixed message before any property is stored, so Name
// stays "Office".
TEST(ServerProfileReading, AutoFormatIsRefused) {
  for (const char* format : {"auto", "AUTO", "Auto"}) {
    TServerProfile p = Office();
    EXPECT_EQ(ReadError(p, QByteArray("<data PropFormat=\"") + format + "\"><TServerProfile Name=\"x\"/></data>"),
              "Auto PropFormat not allowed here.")
        << format;
    EXPECT_EQ(p.Name(), "Office");
  }
}

// Properties are stored in document order as they are read. An invalid integer raises an error
// showing the entity-decoded text in parentheses, after Name and Protocol have changed but before
// Username is reached. The full int range and leading zeros are accepted. Empty text, a leading
// space, a 0x prefix, a lone sign, a decimal point and one past either end are refused.
TEST(ServerProfileReading, InvalidValuesRaiseAndKeepWhatWasReadBefore) {
  const struct {
    const char* Attribute;
    const char* Message;
  } cases[] = {
      {"ServerPort=\"22x\"", "Invalid integer value (22x)."},
      {"ServerPort=\"\"", "Invalid integer value ()."},
      {"ServerPort=\" 22\"", "Invalid integer value ( 22)."},
      {"ServerPort=\"2147483648\"", "Invalid integer value (2147483648)."},
      {"ServerPort=\"-2147483649\"", "Invalid integer value (-2147483649)."},
      {"ServerPort=\"0x10\"", "Invalid integer value (0x10)."},
      {"ServerPort=\"-\"", "Invalid integer value (-)."},
      {"ServerPort=\"1.5\"", "Invalid integer value (1.5)."},
      {"ServerPort=\"&lt;&amp;\"", "Invalid integer value (<&)."},
      {"ServerPort=\"-2147483648\"", ""},
      {"ServerPort=\"2147483647\"", ""},
      {"ServerPort=\"007\"", ""},
  };
  for (const auto& c : cases) {
    TServerProfile p = Office();
    p.SetUsername("old user");
    const QByteArray xml = QByteArray(
                               "<data PropFormat=\"attr\"><TServerProfile Name=\"new\" "
                               "Protocol=\"1\" ") +
                           c.Attribute + " Username=\"new user\"/></data>";
    EXPECT_EQ(ReadError(p, xml), c.Message) << c.Attribute;
    EXPECT_EQ(p.Name(), "new") << c.Attribute;
    EXPECT_EQ(p.Protocol(), 1) << c.Attribute;
    // Username changes only when the ServerPort value was accepted.
    EXPECT_EQ(p.Username(), QString(c.Message).isEmpty() ? "new user" : "old user") << c.Attribute;
  }

  const struct {
    const char* Value;
    const char* Message;
  } booleans[] = {
      {"yes", "Invalid boolean value (yes)."},
      {"True", "Invalid boolean value (True)."},
      {"FALSE", "Invalid boolean value (FALSE)."},
      {"", "Invalid boolean value ()."},
      {"2", "Invalid boolean value (2)."},
      {"true", ""},
      {"1", ""},
      {"false", ""},
      {"0", ""},
  };
  // The same rule holds in the node layout: Root comes after Compression, so it changes only when
  // the boolean is accepted. Only the lower-case "true" and "false", or 1 and 0, are accepted.
  for (const auto& c : booleans) {
    TServerProfile p;
    p.SetRoot("/old");
    const QByteArray xml = QByteArray("<data><TServerProfile><Name>n</Name><Compression>") + c.Value +
                           "</Compression><Root>/new</Root></TServerProfile></data>";
    EXPECT_EQ(ReadError(p, xml), c.Message) << c.Value;
    EXPECT_EQ(p.Name(), "n");
    EXPECT_EQ(p.Root(), QString(c.Message).isEmpty() ? "/new" : "/old") << c.Value;
  }
}

TEST(ServerProfileReading, MalformedXmlYieldsWhatWasParsed) {
  {
    // Cut short after the profile element: every value is there.
    TServerProfile p;
    QByteArray xml = Office().ToXml();
    // Removes only the closing root tag; the profile element is still complete, so every value is
    // read.
    xml.chop(QByteArray("</data>").size());
    p.ReadXml(xml);
    ExpectSameProfile(p, Office());
  }
  {
    // Broken inside the node layout: the values before the break are used, later ones are absent.
    TServerProfile p = Office();
    // Parsing stops at the broken "<Ser". Values before it are stored, and properties not reached
    // take their absent forms, replacing Office's 22 and "bob".
    p.ReadXml(
        "<data><TServerProfile><Name>Part</Name><Protocol>1</Protocol>"
        "<ServerAddr>host</ServerAddr><Ser</TServerProfile></data>");
    EXPECT_EQ(p.Name(), "Part");
    EXPECT_EQ(p.Protocol(), 1);
    EXPECT_EQ(p.ServerAddr(), "host");
    EXPECT_EQ(p.ServerPort(), INT_MIN);
    EXPECT_EQ(p.Username(), "");
  }
  {
    // The profile element itself is broken, or there is none: the profile keeps its values.
    for (const QByteArray& xml :
         {QByteArray("<data PropFormat=\"attr\"><TServerProfile Name=\"x\" Protocol=\"1/></data>"),
          QByteArray("<data PropFormat=\"attr\"><Other Name=\"x\"/></data>"),
          QByteArray("<data PropFormat=\"attr\"></data><TServerProfile Name=\"x\"/>"), QByteArray(""),
          QByteArray("not xml at all"), QByteArray("\x00\x01\x02", 3)}) {
      TServerProfile p = Office();
      p.ReadXml(xml);
      ExpectSameProfile(p, Office());
    }
  }
}

// LoadFromFile picks the encoding from the byte order mark for UTF-16 LE and BE, UTF-8 and UTF-32
// LE. ReadXml also follows an encoding declaration, so a single ISO-8859-1 byte reads as the same
// QString as its two-byte UTF-8 form.
TEST(ServerProfileReading, EncodingsFromBomAndDeclaration) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString text = QString::fromUtf8(
      "<data PropFormat=\"attr\"><TServerProfile Name=\"Caf\xC3\xA9 \xF0\x9F\x98\x80\" "
      "ServerPort=\"990\"/></data>");
  const QString name = QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80");
  for (const auto encoding :
       {QStringConverter::Utf16LE, QStringConverter::Utf16BE, QStringConverter::Utf8, QStringConverter::Utf32LE}) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    // Every encoding reuses the same path; WriteFile opens it WriteOnly, which replaces the
    // previous content.
    const QString path = temp.path() + "/enc.qtprof";
    ASSERT_TRUE(WriteFile(path, encoder.encode(text)));
    TServerProfile p;
    p.LoadFromFile(path);
    EXPECT_EQ(p.Name(), name) << int(encoding);
    EXPECT_EQ(p.ServerPort(), 990) << int(encoding);
  }
  TServerProfile latin;
  latin.ReadXml(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
      "<data PropFormat=\"attr\"><TServerProfile Name=\"Caf\xE9\"/></data>");
  EXPECT_EQ(latin.Name(), QString::fromUtf8("Caf\xC3\xA9"));
}
