/*
 * Builds repeatable benchmark inputs: Content derives bytes from a seed, and WriteNumberedFiles
 * writes count files, each filled from its own index as the seed.
 */
#include "BenchFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qvbench {

std::string Content(std::size_t size, int seed) {
  std::string s(size, '\0');
  // Using seed + 1 keeps seed 0 from starting the state at zero.
  unsigned x = 2654435761u * static_cast<unsigned>(seed + 1);
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string NumberedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.bin", i);
  return name;
}

void WriteNumberedFiles(const std::string& folder, int count, std::size_t size) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder + "/" + NumberedName(i), std::ios::binary) << Content(size, i);
}

}  // namespace qvbench
