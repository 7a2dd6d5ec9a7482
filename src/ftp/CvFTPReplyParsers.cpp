/*
 * Parses single FTP replies and builds command arguments, using only string scanning with no
 * state. ReadNumber reads the bounded numbers for the PASV and EPSV parsers and raises
 * ECvFTPConvertError when a number is missing or too large. Trim and SplitLines prepare the text
 * that the FEAT, size and quoted-path parsers read.
 */
#include "ftp/CvFTPReplyParsers.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ftp/CvFTPErrors.h"

namespace cvftp {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at pos, advancing past it; raises ECvFTPConvertError without digits or
// above `max`.
unsigned ReadNumber(const std::string& s, std::size_t& pos, unsigned max) {
  std::size_t start = pos;
  unsigned long value = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    value = value * 10 + static_cast<unsigned>(s[pos] - '0');
    // The limit is checked after each digit, so a long run of digits is refused before value can
    // overflow. Example: "256" with max 255 throws at its third digit, quoting "256".
    if (value > max) throw ECvFTPConvertError("'" + s.substr(start, pos - start + 1) + "' is not a valid value", 0);
    ++pos;
  }
  // No digit at pos means no number at all, so this throws as well.
  if (pos == start) throw ECvFTPConvertError("'' is not a valid integer value", 0);
  return static_cast<unsigned>(value);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string CommandVerb(const std::string& command) {
  // Without a space, npos makes substr take the whole command.
  std::string verb = command.substr(0, command.find(' '));
  for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return verb;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // A CR is removed only when it comes right before the LF.
    std::size_t end = (lf > start && text[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

TKvFTPPassiveAddress ParsePasvReply(const std::string& reply) {
  std::size_t comma = reply.find(',');
  if (comma == std::string::npos) throw ECvFTPConvertError("'' is not a valid integer value", 0);
  std::size_t pos = comma;
  while (pos > 0 && IsDigit(reply[pos - 1])) --pos;
  unsigned parts[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      // exactly one separator of any kind between the numbers
      if (pos >= reply.size()) throw ECvFTPConvertError("'' is not a valid integer value", 0);
      // Skips exactly one character, whatever it is, before the next number.
      ++pos;
    }
    parts[i] = ReadNumber(reply, pos, 255);
  }
  TKvFTPPassiveAddress result;
  result.Host = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
                std::to_string(parts[3]);
  // Example: 19*256 + 137 = 5001.
  result.Port = static_cast<std::uint16_t>(parts[4] * 256 + parts[5]);
  return result;
}

TKvFTPPassiveAddress ParseEpsvReply(const std::string& reply) {
  std::size_t open = reply.find('(');
  std::size_t close = reply.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    throw ECvFTPSUnacceptedReplyError(cvftpmsg::kInvalidReply, 0);
  std::string inner = Trim(reply.substr(open + 1, close - open - 1));
  if (inner.size() < 2) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kInvalidReply, 0);
  // The first character inside the brackets is the delimiter. Example: "|||6446|" splits into "",
  // "", "", "6446", "", so fields[2] is the empty host and fields[3] is the port.
  char delim = inner[0];
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t d = inner.find(delim, start);
    fields.push_back(inner.substr(start, d == std::string::npos ? std::string::npos : d - start));
    if (d == std::string::npos) break;
    start = d + 1;
  }
  // At least four fields are needed so that fields[3] exists.
  if (fields.size() <= 3) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kInvalidReply, 0);
  TKvFTPPassiveAddress result;
  result.Host = fields[2];
  std::size_t pos = 0;
  const std::string& portText = fields[3];
  unsigned port = ReadNumber(portText, pos, 65535);
  // The port field must be all digits; trailing text is refused.
  if (pos != portText.size()) throw ECvFTPConvertError("'" + portText + "' is not a valid integer value", 0);
  result.Port = static_cast<std::uint16_t>(port);
  return result;
}

std::string FormatPortCommand(const std::string& ipv4, std::uint16_t port) {
  std::string addr = ipv4;
  std::replace(addr.begin(), addr.end(), '.', ',');
  // Example: port 5001 gives "19,137" after the address.
  return "PORT " + addr + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::string FormatEprtCommand(const std::string& ipv6, std::uint16_t port) {
  return "EPRT |2|" + ipv6 + "|" + std::to_string(port) + "|";
}

TKvFTPFeatures ParseFeatures(const std::string& reply) {
  TKvFTPFeatures f;
  std::vector<std::string> lines = SplitLines(reply);
  // Skips the first line and the last line, i.e. the header and the closing code line; a reply of
  // two lines or fewer sets no flags.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = Lower(Trim(lines[i]));
    // First match wins, in this order; "REST STREAM" therefore sets nothing.
    if (line == "mlst" || StartsWith(line, "mlst ")) f.ExtMLSTSupported = true;
    else if (line == "mdtm") f.ExtMDTMSupported = true;
    else if (line == "mfmt") f.ExtMFMTSupported = true;
    else if (StartsWith(line, "xcrc")) f.ExtXCRCSupported = true;
    else if (StartsWith(line, "xmd5")) f.ExtXMD5Supported = true;
    else if (StartsWith(line, "xsha1")) f.ExtXSHA1Supported = true;
    else if (line == "size") f.ExtSIZESupported = true;
    else if (StartsWith(line, "mode z")) f.ModeZSupported = true;
    else if (line == "host") f.ExtHOSTSupported = true;
    else if (line == "rest") f.ExtRESTSupported = true;
    else if (line == "utf8") f.ExtOPTSUTF8Supported = true;
  }
  return f;
}

std::string ParseQuotedReply(const std::string& reply) {
  // Drops the three-digit code and the character after it.
  std::string rest = reply.size() > 4 ? reply.substr(4) : std::string();
  std::size_t q = rest.find('"');
  if (q == std::string::npos) return rest;
  rest = rest.substr(q + 1);
  std::size_t q2 = rest.find('"');
  // Without a closing quote, everything after the opening quote is kept.
  if (q2 != std::string::npos) rest.resize(q2);
  return rest;
}

std::int64_t ParseSizeReply(const std::string& reply) {
  if (reply.size() < 6) return 0;
  // Drops the code with its separator and the last two characters. Example: "213 1024\r\n" gives
  // "1024".
  std::string s = reply.substr(4, reply.size() - 6);
  for (std::size_t p; (p = s.find("bytes")) != std::string::npos;) s.erase(p, 5);
  s = Trim(s);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Empty text, trailing non-digits or a value outside int64 all give 0.
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return 0;
  return value;
}

std::string QuoteParameter(const std::string& param, TKvParamQuoteMode mode, char quote) {
  // pqmWithSpace quotes only when there is a space or a tab; other blanks do not count.
  bool quoteIt = mode == pqmAll || (mode == pqmWithSpace && param.find_first_of(" \t") != std::string::npos);
  return quoteIt ? quote + param + quote : param;
}

}  // namespace cvftp
