#pragma once
// File-name conversions between the program's UTF-8 strings and the wire: a named charset
// (iconv), UTF-8 as is, or the system's default narrow encoding when neither applies.

#include <iconv.h>

#include <string>

// One iconv conversion direction. Unconvertible input becomes "?" (to a narrow charset) or
// U+FFFD (to UTF-8) instead of failing, so a name never aborts a listing.
class TCvCharsetConverter {
public:
  // Raises ECvSFTPError(0, "Invalid parameter") when iconv knows neither name.
  TCvCharsetConverter(const std::string& from, const std::string& to);
  ~TCvCharsetConverter();
  TCvCharsetConverter(const TCvCharsetConverter&) = delete;
  TCvCharsetConverter& operator=(const TCvCharsetConverter&) = delete;

  std::string Convert(const std::string& in);

private:
  iconv_t FHandle;           // open conversion descriptor
  bool FFromUtf8;            // input is UTF-8: skip whole sequences on errors
  std::string FReplacement;  // written for each unconvertible input sequence
};

// The environment's narrow encoding (LC_CTYPE of the user's locale), e.g. "UTF-8" or
// "ANSI_X3.4-1968". Stands in for the Windows ANSI code page.
std::string SftpSystemNarrowCharset();
