// Prepares a mask from the input and matches it against a few names: wildcard alternatives,
// "regex:" and "expr:" masks must either work or raise a clean error, and never hang or crash.
// Input: one flag byte (bit 0: case-sensitive), then the mask; a NUL in the mask splits off a
// name that is also matched against the mask text as a single wildcard pattern.

#include "transport/CvMask.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool caseSensitive = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    (void)MaskMatches(text.substr(nul + 1), text.substr(0, nul), caseSensitive);
  }

  static const char* const kNames[] = {"",
                                       ".",
                                       "..",
                                       "readme",
                                       "report.TXT",
                                       "a.b.c",
                                       "\xC3\xA9t\xC3\xA9.log",
                                       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                                       "\xFF\xFE"};
  TKvFileFacts facts;
  facts.FileSize = 4096;
  facts.FileMTime = 44000.5;
  facts.CurrentTime = 44010.0;
  try {
    const TCvFileMask mask(text, caseSensitive);
    for (const char* name : kNames) {
      try {
        (void)mask.Matches(name, facts);
        (void)mask.Matches(name, TKvFileFacts{});
      } catch (const ECorvaneError&) {
        // a failure of one entry: limits exceeded or an absent fact
      }
    }
  } catch (const ECorvaneError&) {
    // a mask that does not prepare
  }
  return 0;
}
