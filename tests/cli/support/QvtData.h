#pragma once
// Files and data for the qvt end-to-end tests.

#include <filesystem>
#include <string>

std::string ReadFileBytes(const std::filesystem::path& p);
// Creates the parent folders and replaces the file.
void WriteFileBytes(const std::filesystem::path& p, const std::string& data);
// Reproducible pseudo-random bytes.
std::string RandomData(std::size_t n, unsigned seed);
// A fresh folder for one test under the temp folder, named after the running test.
std::filesystem::path FreshTestFolder(const std::string& prefix);
