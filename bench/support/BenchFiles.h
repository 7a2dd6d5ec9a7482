#pragma once
// Source files for the benchmarks: a fixed pseudo-random content per seed (the same bytes in every
// run, so copies can be compared byte for byte) and folders of numbered files.

#include <cstddef>
#include <string>

namespace qvbench {

// size bytes of the pattern for seed.
std::string Content(std::size_t size, int seed);
// "f00042.bin": the name of file i of a numbered set.
std::string NumberedName(int i);
// count files NumberedName(i) of size bytes, Content(size, i), in folder (created when missing).
void WriteNumberedFiles(const std::string& folder, int count, std::size_t size);

}  // namespace qvbench
