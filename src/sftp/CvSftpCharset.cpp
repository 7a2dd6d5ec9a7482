/*
 * Converts strings between charsets with iconv, one direction per object. Each unconvertible input
 * sequence becomes a replacement mark, so a bad name never makes Convert fail. It also reads the
 * codeset of the user's LC_CTYPE locale, without touching the process locale, for use as the
 * default narrow encoding.
 */
#include "sftp/CvSftpCharset.h"

#include <cctype>
#include <cerrno>
#include <langinfo.h>
#include <locale.h>

#include "sftp/CvSftpTypes.h"

namespace {

// Ignores case and every '-' and '_', so "utf-8", "UTF_8" and "utf8" all count as UTF-8.
bool IsUtf8Name(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n == "UTF8";
}

// Reads the length of a UTF-8 sequence from its lead byte. For example, 0xE2 shifted right by 4
// gives 14, so the length is 3. Continuation bytes and any other invalid lead byte count as 1.
std::size_t Utf8SequenceLength(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
}

}  // namespace

TCvCharsetConverter::TCvCharsetConverter(const std::string& from, const std::string& to)
    : FFromUtf8(IsUtf8Name(from)), FReplacement(IsUtf8Name(to) ? "\xEF\xBF\xBD" : "?") {
  FHandle = iconv_open(to.c_str(), from.c_str());
  // iconv_open signals failure with (iconv_t)-1; no handle is kept in that case, so the destructor
  // never runs on it.
  if (FHandle == reinterpret_cast<iconv_t>(-1)) throw ECvSFTPError(0, SftpError::InvalidParameterText);
}

TCvCharsetConverter::~TCvCharsetConverter() { iconv_close(FHandle); }

std::string TCvCharsetConverter::Convert(const std::string& in) {
  std::string out;
  // Clears any shift state left from the previous call, so each Convert starts from the initial
  // state.
  iconv(FHandle, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    // Each pass fills at most the 1024-byte buffer. Whatever was written is appended before the
    // return code is checked, so no output is lost on an error.
    std::size_t r = iconv(FHandle, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means the buffer filled; its bytes are already appended, so the loop goes on with
    // the rest of the input.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence): replace and step over the offending input.
    std::size_t skip = FFromUtf8 ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
    // Clamps to the input that is left, e.g. a lead byte 0xE2 with only one byte remaining skips
    // just that byte.
    if (skip > srcLeft) skip = srcLeft;
    out += FReplacement;
    src += skip;
    srcLeft -= skip;
  }
  char* dst = buf;
  std::size_t dstLeft = sizeof buf;
  // A call with null input emits any closing shift sequence that a stateful target charset needs.
  iconv(FHandle, nullptr, nullptr, &dst, &dstLeft);  // flush a final shift sequence
  out.append(buf, static_cast<std::size_t>(dst - buf));
  return out;
}

std::string SftpSystemNarrowCharset() {
  // Read the user's locale without changing the process-wide one.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // The same fallback name is used when the locale cannot be created and when it reports an empty
  // codeset.
  if (loc == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  std::string name = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return name.empty() ? "ANSI_X3.4-1968" : name;
}
