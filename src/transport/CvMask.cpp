#include "transport/CvMask.h"
// Mask preparation and matching. Accepts, for example:
//
//   *.txt|a?c.*||readme.        ->  alternatives "*.txt", "a?c.*", "readme."
//   REGEX:^(?i)backup-\d+\.zip$ ->  PCRE2 pattern "^(?i)backup-\d+\.zip$"
//   Expr:FileSize = 0           ->  expression "FileSize = 0"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace {

// Bounds for one regular-expression match, so that a hostile pattern or name cannot hang a
// listing or exhaust memory: internal backtracking steps, backtracking depth, and heap (KiB).
constexpr uint32_t kRegexMatchLimit = 1000000;
constexpr uint32_t kRegexDepthLimit = 10000;
constexpr uint32_t kRegexHeapLimitKiB = 64 * 1024;

// Bytes that are not part of a valid UTF-8 sequence become units above every code point, so they
// compare only with the same byte.
constexpr uint32_t kRawByte = 0x80000000u;

// Splits UTF-8 text into characters (code points); "?" matches one of them.
std::vector<uint32_t> DecodeUtf8(const std::string& s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + size_t(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && extra > 0) {
      static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(kRawByte | b);
      ++i;
    } else {
      out.push_back(cp);
      i += size_t(extra) + 1;
    }
  }
  return out;
}

inline uint32_t FoldAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    if (FoldAscii(static_cast<unsigned char>(s[i])) != FoldAscii(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

// The end-of-name rules, applied at mask position j once the whole name is used.
bool EndAccepts(const std::vector<uint32_t>& m, size_t j, bool nameHasDot) {
  while (j < m.size() && m[j] == '*') ++j;
  if (j + 1 < m.size() && m[j] == '.' && m[j + 1] == '*') j += 2;
  if (j + 1 == m.size() && m[j] == '.' && !nameHasDot) ++j;
  return j == m.size();
}

// A "*" may also match nothing: every active position on a "*" activates the next one too.
void AddStarSkips(const std::vector<uint32_t>& m, std::vector<char>& active) {
  for (size_t j = 0; j < m.size(); ++j)
    if (active[j] && m[j] == '*') active[j + 1] = 1;
}

std::string ShortForMessage(const std::string& s) { return s.size() <= 200 ? s : s.substr(0, 200) + "..."; }

// Tries every way of extending each "*" at once, as a set of live mask positions advanced one name
// character at a time, which is the backtracking result without its exponential cost.
bool MatchUnits(const std::vector<uint32_t>& n, const std::vector<uint32_t>& m, bool caseSensitive, bool nameHasDot) {
  std::vector<char> active(m.size() + 1, 0), next(m.size() + 1, 0);
  active[0] = 1;
  AddStarSkips(m, active);
  for (uint32_t c : n) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    const uint32_t fc = caseSensitive ? c : FoldAscii(c);
    for (size_t j = 0; j < m.size(); ++j) {
      if (!active[j]) continue;
      const uint32_t mc = m[j];
      if (mc == '*') {
        next[j] = 1;
        any = true;
      } else if (mc == '?' || (caseSensitive ? mc : FoldAscii(mc)) == fc) {
        next[j + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    AddStarSkips(m, next);
    active.swap(next);
  }
  for (size_t j = 0; j <= m.size(); ++j)
    if (active[j] && EndAccepts(m, j, nameHasDot)) return true;
  return false;
}

}  // namespace

bool MaskMatches(const std::string& name, const std::string& mask, bool caseSensitive) {
  return MatchUnits(DecodeUtf8(name), DecodeUtf8(mask), caseSensitive, name.find('.') != std::string::npos);
}

struct TCvFileMask::TRegex {
  pcre2_code* Code = nullptr;              // compiled pattern
  pcre2_match_context* Context = nullptr;  // match limits
  ~TRegex() {
    pcre2_match_context_free(Context);
    pcre2_code_free(Code);
  }
};

TCvFileMask::TCvFileMask() = default;
TCvFileMask::~TCvFileMask() = default;
TCvFileMask::TCvFileMask(const TCvFileMask&) = default;
TCvFileMask& TCvFileMask::operator=(const TCvFileMask&) = default;

TCvFileMask::TCvFileMask(const std::string& mask, bool caseSensitive) : FText(mask), FCaseSensitive(caseSensitive) {
  if (StartsWithNoCase(mask, "expr:")) {
    FKind = TKvMaskKind::mkExpression;
    FExpr = std::make_shared<const TCvExpression>(mask.substr(5), caseSensitive);
    return;
  }
  if (StartsWithNoCase(mask, "regex:")) {
    FKind = TKvMaskKind::mkRegex;
    const std::string pattern = mask.substr(6);
    auto rx = std::make_shared<TRegex>();
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    // UTF mode for UTF-8 names; names that are not valid UTF-8 are still matched rather than
    // failing; "\C" could split a character and is refused.
    rx->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C, &err, &errOffset, nullptr);
    if (!rx->Code) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      throw ECvMaskError("Invalid regular expression \"" + ShortForMessage(pattern) + "\" at offset " +
                         std::to_string(errOffset) + ": " + reinterpret_cast<const char*>(buf));
    }
    rx->Context = pcre2_match_context_create(nullptr);
    if (!rx->Context) throw ECvMaskError("Out of memory preparing a regular expression");
    pcre2_set_match_limit(rx->Context, kRegexMatchLimit);
    pcre2_set_depth_limit(rx->Context, kRegexDepthLimit);
    pcre2_set_heap_limit(rx->Context, kRegexHeapLimitKiB);
    FRegex = std::move(rx);
    return;
  }
  size_t start = 0;
  for (;;) {
    size_t bar = mask.find('|', start);
    std::string part = mask.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!part.empty()) {
      FDecoded.push_back(DecodeUtf8(part));
      FAlternatives.push_back(std::move(part));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

bool TCvFileMask::Matches(const std::string& name, const TKvFileFacts& facts) const {
  switch (FKind) {
    case TKvMaskKind::mkExpression: return FExpr->Evaluate(name, facts);
    case TKvMaskKind::mkRegex: {
      pcre2_match_data* md = pcre2_match_data_create_from_pattern(FRegex->Code, nullptr);
      if (!md) throw ECvMaskError("Out of memory matching a regular expression");
      int rc =
          pcre2_match(FRegex->Code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, md, FRegex->Context);
      pcre2_match_data_free(md);
      if (rc >= 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) return false;
      if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        throw ECvMaskError("Regular expression \"" + ShortForMessage(FText.substr(6)) +
                           "\" exceeded its matching limit on \"" + ShortForMessage(name) + "\"");
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      throw ECvMaskError("Regular expression \"" + ShortForMessage(FText.substr(6)) + "\" failed on \"" +
                         ShortForMessage(name) + "\": " + reinterpret_cast<const char*>(buf));
    }
    case TKvMaskKind::mkWildcards: {
      if (FDecoded.empty()) return false;
      const std::vector<uint32_t> n = DecodeUtf8(name);
      const bool nameHasDot = name.find('.') != std::string::npos;
      for (const auto& alt : FDecoded)
        if (MatchUnits(n, alt, FCaseSensitive, nameHasDot)) return true;
      return false;
    }
  }
  return false;
}
