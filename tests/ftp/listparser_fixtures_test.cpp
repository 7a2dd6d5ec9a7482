// Listings captured from real servers (pyftpdlib, ProFTPD, vsftpd; tests/ftp/fixtures/capture.py) and an
// IIS-style listing written from documented examples. Expected entries come from manifest.tsv, the
// record of the tree the capture script created, not from parser output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ftp/CvFTPListParser.h"

namespace {

using T = TKvFileEntryType;

std::string FixturePath(const std::string& relative) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/ftp/fixtures/" + relative;
}

std::string ReadFile(const std::string& relative) {
  std::ifstream in(FixturePath(relative), std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "YYYY-mm-dd HH:MM:SS"
TDateTime ParseStamp(const std::string& s) {
  return CvFTPDate::EncodeDateTime(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)),
                                   std::stoi(s.substr(11, 2)), std::stoi(s.substr(14, 2)), std::stoi(s.substr(17, 2)),
                                   0);
}

struct Created {
  std::string kind;   // file, dir, symlink
  std::int64_t size;  // -1 when not a file
  TDateTime mtime;    // 0 for the symbolic link (its own time is the capture time)
};

struct Manifest {
  std::map<std::string, Created> entries;
  TDateTime captured = 0;
};

Manifest ReadManifest() {
  Manifest m;
  std::istringstream in(ReadFile("manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string col;
    while (std::getline(fields, col, '\t')) cols.push_back(col);
    if (cols.size() != 5) continue;
    m.entries[cols[0]] = {cols[1], cols[2] == "-" ? -1 : std::stoll(cols[2]), cols[3] == "-" ? 0 : ParseStamp(cols[3])};
    m.captured = ParseStamp(cols[4]);
  }
  return m;
}

constexpr double kMinute = 1.0 / 1440.0;

class ListParserFixtures : public ::testing::Test {
protected:
  void SetUp() override {
    manifest = ReadManifest();
    ASSERT_EQ(manifest.entries.size(), 8u) << "manifest.tsv not found under " << FixturePath("");
  }
  Manifest manifest;
};

TEST_F(ListParserFixtures, ListOutputOfEachServer) {
  for (const char* server : {"pyftpdlib", "proftpd", "vsftpd"}) {
    const std::string text = ReadFile(std::string(server) + "/list.txt");
    ASSERT_FALSE(text.empty()) << server;
    std::vector<TCvFTPFileInfo> list;
    // The servers wrote UTC; the parser takes times as they stand, so "now" is the capture time.
    ParseListingEntries(SplitListingLines(text), false, list, manifest.captured);
    ASSERT_EQ(list.size(), manifest.entries.size()) << server;
    for (const auto& e : list) {
      EXPECT_EQ(e.EntryFormat, TKvFileEntryFormat::fefUnix);
      if (e.FileType == T::fetSymlink) {
        // A link's own name, its target kept apart.
        EXPECT_EQ(e.Name, "link") << server;
        EXPECT_EQ(e.LinkTarget, "report.txt") << server;
        EXPECT_EQ(manifest.entries.at("link").kind, "symlink");
        EXPECT_EQ(e.Size, 10) << server;  // length of the target text
        continue;
      }
      ASSERT_TRUE(manifest.entries.count(e.Name)) << server << ": " << e.Name;
      const Created& c = manifest.entries.at(e.Name);
      EXPECT_EQ(e.FileType, c.kind == "dir" ? T::fetDirectory : T::fetFile) << e.Name;
      if (c.kind == "file") {
        EXPECT_EQ(e.Size, c.size) << e.Name;
      }
      // LIST shows minutes only; entries older than six months show the year instead of the time.
      const bool old = manifest.captured - c.mtime > 180;
      EXPECT_NEAR(e.FileDate, old ? std::floor(c.mtime) : c.mtime, kMinute / 2) << server << ": " << e.Name;
    }
  }
}

TEST_F(ListParserFixtures, MlsdOutputOfBothServers) {
  for (const char* server : {"pyftpdlib", "proftpd"}) {
    const std::string text = ReadFile(std::string(server) + "/mlsd.txt");
    ASSERT_FALSE(text.empty()) << server;
    std::vector<TCvFTPFileInfo> list;
    ParseListingEntries(SplitListingLines(text), true, list, manifest.captured);
    std::map<std::string, TCvFTPFileInfo> byName;
    for (const auto& e : list) {
      EXPECT_EQ(e.EntryFormat, TKvFileEntryFormat::fefMLSD);
      byName[e.Name] = e;
    }
    for (const auto& [name, c] : manifest.entries) {
      ASSERT_TRUE(byName.count(name)) << server << ": " << name;
      const TCvFTPFileInfo& e = byName.at(name);
      if (c.kind == "symlink") {
        // pyftpdlib follows the link to the file; ProFTPD reports it as "OS.unix=symlink".
        EXPECT_EQ(e.FileType, std::string(server) == "proftpd" ? T::fetSymlink : T::fetFile) << server;
        continue;
      }
      EXPECT_EQ(e.FileType, c.kind == "dir" ? T::fetDirectory : T::fetFile) << server << ": " << name;
      if (c.kind == "file") {
        EXPECT_EQ(e.Size, c.size) << server << ": " << name;
      }
      EXPECT_NEAR(e.FileDate, c.mtime, 1e-9) << server << ": " << name;
    }
    // ProFTPD also lists the folder itself and its parent.
    if (std::string(server) == "proftpd") {
      EXPECT_EQ(byName.at(".").FileType, T::fetCurrentDirectory);
      EXPECT_EQ(byName.at("..").FileType, T::fetDirectory);
    }
  }
}

TEST_F(ListParserFixtures, ListingsWithBareLineFeedsGiveTheSameEntries) {
  for (const char* file : {"pyftpdlib/list.txt", "proftpd/mlsd.txt", "vsftpd/list.txt", "iis/list.txt"}) {
    const std::string crlf = ReadFile(file);
    std::string lf;
    for (char c : crlf)
      if (c != '\r') lf += c;
    EXPECT_EQ(SplitListingLines(lf), SplitListingLines(crlf)) << file;
    EXPECT_GT(SplitListingLines(lf).size(), 5u) << file;
  }
}

TEST(ListParserFixturesIIS, DocumentedLayout) {
  const std::string text = ReadFile("iis/list.txt");
  ASSERT_FALSE(text.empty());
  // The file ends without CR LF: its last entry must still be there.
  ASSERT_NE(text.substr(text.size() - 2), "\r\n");
  std::vector<TCvFTPFileInfo> list;
  FilterListingEntries(
      SplitListingLines(text), false, list, [](const TKvFTPFileInfo&) { return true; }, true, true, 0);
  struct Expected {
    const char* name;
    std::int64_t size;
    T type;
    int y, mo, d, h, mi;
  } expected[] = {
      {"folder", 0, T::fetDirectory, 2016, 2, 23, 10, 15},   {"file.txt", 1234, T::fetFile, 2016, 2, 23, 10, 15},
      {"archive", 0, T::fetDirectory, 1999, 12, 31, 0, 0},   {"big file.iso", 1048576, T::fetFile, 2021, 1, 5, 13, 5},
      {"empty.log", 0, T::fetFile, 2020, 7, 4, 12, 30},      {"Grüße.txt", 77, T::fetFile, 2023, 11, 9, 12, 59},
      {"last line.txt", 512, T::fetFile, 2024, 3, 15, 9, 7},
  };
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& x = expected[i];
    EXPECT_EQ(list[i].Name, x.name);
    EXPECT_EQ(list[i].Size, x.size) << x.name;
    EXPECT_EQ(list[i].FileType, x.type) << x.name;
    EXPECT_EQ(list[i].EntryFormat, TKvFileEntryFormat::fefWindows) << x.name;
    EXPECT_NEAR(list[i].FileDate, CvFTPDate::EncodeDateTime(x.y, x.mo, x.d, x.h, x.mi, 0, 0), 1e-9) << x.name;
  }
}

}  // namespace
