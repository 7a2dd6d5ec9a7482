#pragma once
// Text conversion between the program's UTF-8 strings and the bytes of commands, replies and listing
// lines. No charset: ISO 8859-1 both ways (a character above U+00FF cannot be sent and fails the
// conversion rather than going out as some other byte). "utf8" (or
// "utf-8"): UTF-8 both ways, invalid received sequences become U+FFFD. Any other name goes through
// iconv. File contents never pass through here.

#include <string>

class TCvFTPTextCodec {
public:
  TCvFTPTextCodec() = default;
  ~TCvFTPTextCodec();
  TCvFTPTextCodec(const TCvFTPTextCodec&) = delete;
  TCvFTPTextCodec& operator=(const TCvFTPTextCodec&) = delete;

  // Creates or drops the converters; an unknown name raises ECvFTPSError.
  void SetCharset(const std::string& charset);
  const std::string& Charset() const { return FCharset; }

  // UTF-8 text -> wire bytes; ECvFTPSError (kUnencodableName) for a character the charset lacks.
  std::string ToRemote(const std::string& text) const;
  std::string FromRemote(const std::string& bytes) const;  // wire bytes -> UTF-8 text

private:
  enum class TKvMode { ByteChar, Utf8, Iconv };
  void DropIconv();

  std::string FCharset;               // as set; empty = byte per character
  TKvMode FMode = TKvMode::ByteChar;  // conversion chosen from FCharset
  void* FToRemote = nullptr;          // iconv_t UTF-8 -> charset (Iconv mode)
  void* FFromRemote = nullptr;        // iconv_t charset -> UTF-8 (Iconv mode)
};
