#include "ftp/CvFTPTextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "ftp/CvFTPErrors.h"

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at pos; returns the code point and advances pos, or returns -1 and
// advances by one byte when the sequence is invalid.
long NextCodePoint(const std::string& s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  int extra;
  char32_t cp;
  char32_t min;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return -1;
  }
  if (pos + extra >= s.size()) {
    ++pos;
    return -1;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += extra + 1;
  return static_cast<long>(cp);
}

// "U+010A" for a code point, for messages.
std::string CodePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// strict: a character the target charset cannot hold fails the conversion (outbound names must
// never turn into other bytes); otherwise it becomes '?' (inbound text stays readable).
std::string RunIconv(void* handle, const std::string& in, bool strict = false) {
  iconv_t cd = static_cast<iconv_t>(handle);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[4096];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, dst - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      if (strict) {
        std::size_t pos = static_cast<std::size_t>(src - in.data());
        long cp = NextCodePoint(in, pos);
        throw ECvFTPSError(std::string(cvftpmsg::kUnencodableName) +
                               (cp < 0 ? std::string("invalid UTF-8") : CodePointName(static_cast<char32_t>(cp))),
                           0);
      }
      // An unconvertible byte is replaced rather than failing the whole line.
      out += '?';
      ++src;
      --srcLeft;
    }
  }
  return out;
}

}  // namespace

TCvFTPTextCodec::~TCvFTPTextCodec() { DropIconv(); }

void TCvFTPTextCodec::DropIconv() {
  if (FToRemote) iconv_close(static_cast<iconv_t>(FToRemote));
  if (FFromRemote) iconv_close(static_cast<iconv_t>(FFromRemote));
  FToRemote = FFromRemote = nullptr;
}

void TCvFTPTextCodec::SetCharset(const std::string& charset) {
  DropIconv();
  std::string lower = charset;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  FCharset = charset;
  if (lower.empty()) {
    FMode = TKvMode::ByteChar;
  } else if (lower == "utf8" || lower == "utf-8") {
    FMode = TKvMode::Utf8;
  } else {
    iconv_t to = iconv_open(charset.c_str(), "UTF-8");
    iconv_t from = iconv_open("UTF-8", charset.c_str());
    if (to == reinterpret_cast<iconv_t>(-1) || from == reinterpret_cast<iconv_t>(-1)) {
      if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
      if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
      FCharset.clear();
      FMode = TKvMode::ByteChar;
      throw ECvFTPSError("Unknown character set: " + charset, 0);
    }
    FToRemote = to;
    FFromRemote = from;
    FMode = TKvMode::Iconv;
  }
}

std::string TCvFTPTextCodec::ToRemote(const std::string& text) const {
  switch (FMode) {
    case TKvMode::Utf8: return text;
    case TKvMode::Iconv: return RunIconv(FToRemote, text, true);
    case TKvMode::ByteChar: break;
  }
  // One byte per character: only U+0000..U+00FF have a byte of their own. Keeping the low byte
  // of anything above would turn U+010A into LF and U+010D into CR on the wire, so such a
  // character fails the command instead.
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    long cp = NextCodePoint(text, pos);
    if (cp < 0) {
      out += text[at];  // not UTF-8: the byte goes out as it is
    } else if (cp > 0xFF) {
      throw ECvFTPSError(std::string(cvftpmsg::kUnencodableName) + CodePointName(static_cast<char32_t>(cp)) +
                             " (set the server's character set, e.g. utf8)",
                         0);
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out;
}

std::string TCvFTPTextCodec::FromRemote(const std::string& bytes) const {
  std::string out;
  switch (FMode) {
    case TKvMode::Iconv: return RunIconv(FFromRemote, bytes);
    case TKvMode::Utf8:
      out.reserve(bytes.size());
      for (std::size_t pos = 0; pos < bytes.size();) {
        long cp = NextCodePoint(bytes, pos);
        AppendUtf8(out, cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
      }
      return out;
    case TKvMode::ByteChar: break;
  }
  out.reserve(bytes.size());
  for (unsigned char b : bytes) AppendUtf8(out, b);
  return out;
}
