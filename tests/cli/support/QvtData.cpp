/*
 * Helpers for the end-to-end tests: they read and write whole files as raw bytes, make seeded
 * pseudo-random content, and give each test an emptied folder of its own.
 */
#include "QvtData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::string RandomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Each byte is the low 8 bits of one mt19937 draw, so a seed always gives the same bytes.
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

fs::path FreshTestFolder(const std::string& prefix) {
  // The name holds the process id and the running test's name. It must be called while a test
  // runs, because it reads current_test_info.
  const fs::path root = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}
