// The benchmark harness end to end on its smallest setting: one scenario, one run, every tool;
// the table has the row, with a rate for qvt and a peak size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "PeerProcess.h"
#include "support/QvtData.h"

namespace fs = std::filesystem;

TEST(BenchSmoke, QuickScenarioPrintsItsRow) {
  const char* dir = std::getenv("QV_BINARY_DIR");
  ASSERT_NE(dir, nullptr) << "QV_BINARY_DIR is not set (run through ctest)";
  const fs::path bench = fs::path(dir) / "bench" / "harness" / "qv_bench";
  ASSERT_TRUE(fs::exists(bench)) << bench;
  if (!qvpeers::RunningAsRoot()) GTEST_SKIP() << "the servers' test account needs root";
  const fs::path root = FreshTestFolder("qv-bench-smoke");
  const fs::path md = root / "table.md";
  const qvpeers::CommandResult r =
      qvpeers::RunCommand({bench.string(), "--quick", "--scenario", "ftp-down,sftp-list", "--markdown", md.string()},
                          {}, std::chrono::minutes(5));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string table = ReadFileBytes(md);
  EXPECT_NE(r.output.find(table.substr(0, 200)), std::string::npos) << "the same table on stdout";
  // | ftp-down | 16 MiB | MB/s | qvt | OpenSSH sftp | curl | lftp | ratio | peaks...
  for (const char* row : {"| ftp-down |", "| sftp-list |"}) {
    SCOPED_TRACE(row);
    const std::size_t at = table.find(row);
    ASSERT_NE(at, std::string::npos) << table;
    std::vector<std::string> cells;
    std::stringstream line(table.substr(at + 1, table.find('\n', at) - at - 1));
    for (std::string c; std::getline(line, c, '|');) cells.push_back(c.substr(c.find_first_not_of(' ')));
    ASSERT_EQ(cells.size(), 12u) << table;
    EXPECT_GT(std::atof(cells[3].c_str()), 0.0) << "qvt's rate: " << cells[3];
    EXPECT_GT(std::atof(cells[7].c_str()), 0.0) << "qvt over the best peer: " << cells[7];
    EXPECT_GT(std::atof(cells[8].c_str()), 0.0) << "qvt's peak size: " << cells[8];
    EXPECT_EQ(cells[6].find("failed"), std::string::npos) << "lftp: " << cells[6];
  }
  EXPECT_NE(table.find("lftp -c"), std::string::npos) << "the commands are stated";
  fs::remove_all(root);
}
