// The client against pyftpdlib: passive (PASV/EPSV) and active (PORT/EPRT) data connections over
// IPv4 and IPv6 loopback, and listings a scripted handler sends with bare LF line ends and no final
// line end.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "PyftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

// One row per way of addressing the data connection. The name becomes the test suffix.
struct TAddressing {
  const char* name;
  bool ipv6;                // server on ::1, client connects to ::1
  bool passive;             // PASV/EPSV, else PORT/EPRT
  const char* dataCommand;  // the addressing command expected on the wire
};

class PyftpdAddressing : public ::testing::TestWithParam<TAddressing> {};

TEST_P(PyftpdAddressing, TransfersAreByteIdentical) {
  PyftpdOptions o;
  o.ipv6 = GetParam().ipv6;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  // IPv6 rows dial ::1 by literal address, and RemoteIP must report that same form.
  auto c = PeerClient({GetParam().ipv6 ? "::1" : "127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->PassiveMode = GetParam().passive;
  std::string log;
  c->OnControlSendAsString = [&](TCvSimpleFTPSClient&, const std::string& t) {
    log += "> " + (t.rfind("PASS ", 0) == 0 ? std::string("PASS (not shown)") : t) + "\n";
  };
  c->OnControlReceiveAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { log += "< " + t; };
  c->Open();
  c->Login();
  EXPECT_EQ(c->RemoteIP(), GetParam().ipv6 ? "::1" : "127.0.0.1");

  // The sizes are empty, one byte, an odd 300001 and 2 MiB. The seed is size + 5, so files of
  // different sizes hold different data.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300001}, std::size_t{2} << 20}) {
    std::string name = "p" + std::to_string(size) + ".bin";
    std::string content = PeerContent(size, static_cast<unsigned>(size) + 5);
    std::istringstream in(content);
    c->Send(in, name);
    ASSERT_TRUE(ReadWholeFile(peer.rootDir() + "/" + name) == content) << name << "\n" << log;
    std::ostringstream out;
    c->Receive(name, out);
    ASSERT_EQ(out.str().size(), size) << name << "\n" << log;
    EXPECT_TRUE(out.str() == content) << name;
  }
  std::vector<std::string> names;
  c->RetrieveLines("NLST", false, &names);
  // The expected list is in name order, so p2097152 comes before p300001 as strings compare.
  EXPECT_EQ(names, (std::vector<std::string>{"p0.bin", "p1.bin", "p2097152.bin", "p300001.bin"}));
  c->Close(false);
  // The expected text is only a prefix of the command. For PORT and EPRT it stops before the port
  // part, which changes from run to run.
  EXPECT_NE(log.find("> " + std::string(GetParam().dataCommand)), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Addressing, PyftpdAddressing,
                         ::testing::Values(TAddressing{"PassiveV4", false, true, "PASV"},
                                           TAddressing{"ActiveV4", false, false, "PORT 127,0,0,1,"},
                                           TAddressing{"PassiveV6", true, true, "EPSV"},
                                           TAddressing{"ActiveV6", true, false, "EPRT |2|::1|"}),
                         [](const auto& p) { return p.param.name; });

struct TListingCase {
  const char* name;
  const char* body;  // what the scripted handler sends on the data connection
  std::vector<std::string> lines;
};

class PyftpdScriptedListing : public ::testing::TestWithParam<TListingCase> {};

// Unix servers end listing lines with a bare LF and some leave the last line unterminated; every
// entry must still arrive, by the list and by the events alike, in passive and active mode.
TEST_P(PyftpdScriptedListing, EveryLineArrives) {
  TempDir scripts("qv-ftp-listing-script");
  PyftpdOptions o;
  o.scriptPath = scripts.file("listing.py");
  std::string body;
  // Each LF and CR becomes an escape sequence so the body can sit inside the Python bytes literal
  // written below. Other characters are copied unchanged.
  for (const char* p = GetParam().body; *p; ++p) {
    if (*p == '\n') body += "\\n";
    else if (*p == '\r') body += "\\r";
    else body += *p;
  }
  // The script defines customize, which returns a handler subclass whose LIST sends BODY as is on
  // the data connection. Other commands keep the base handler's behavior.
  WriteTextFile(o.scriptPath, "BODY = b'" + body +
                                  "'\n"
                                  "def customize(base, args):\n"
                                  "    class Handler(base):\n"
                                  "        def ftp_LIST(self, path):\n"
                                  "            self.push_dtp_data(BODY, cmd='LIST')\n"
                                  "            return path\n"
                                  "    return Handler\n");
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  // A fresh client is made for each mode, both against the same running peer.
  for (bool passive : {true, false}) {
    auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
    c->UseSSL = false;
    c->PassiveMode = passive;
    c->Open();
    c->Login();
    std::vector<std::string> list;
    c->RetrieveLines("LIST", false, &list);
    EXPECT_EQ(list, GetParam().lines) << (passive ? "passive" : "active");
    std::vector<std::string> events, eventBytes;
    c->OnTextDataLineAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back(t); };
    c->OnTextDataLine = [&](TCvSimpleFTPSClient&, const std::string& t) { eventBytes.push_back(t); };
    // This call passes true and no list. Each line must then arrive through both the string
    // handler and the raw handler, in the same order as the list above.
    c->RetrieveLines("LIST", true, nullptr);
    EXPECT_EQ(events, GetParam().lines);
    EXPECT_EQ(eventBytes, GetParam().lines);
    c->NOOP();  // the control connection is in step after both listings
    c->Close(false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PyftpdScriptedListing,
    ::testing::Values(TListingCase{"BareLfNoFinalLineEnd",
                                   "-rw-r--r-- 1 u g 5 Jan 31 10:30 a.txt\ndrwxr-xr-x 2 u g 4096 Dec 24  2020 d\n"
                                   "-rw-r--r-- 1 u g 7 Jan 1 2021 last one.txt",
                                   {"-rw-r--r-- 1 u g 5 Jan 31 10:30 a.txt", "drwxr-xr-x 2 u g 4096 Dec 24  2020 d",
                                    "-rw-r--r-- 1 u g 7 Jan 1 2021 last one.txt"}},
                      TListingCase{"MixedLineEnds", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
                      TListingCase{"CrLfNoFinalLineEnd", "one\r\ntwo", {"one", "two"}}, TListingCase{"Empty", "", {}}),
    [](const auto& p) { return p.param.name; });

}  // namespace
