#pragma once
// Parsers of single replies and formatters of command arguments. Pure functions, no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "base/CvError.h"

// A number the server sent could not be read (PASV, EPSV port). Not an FTP error class.
class ECvFTPConvertError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// Host and port of a passive data connection.
struct TKvFTPPassiveAddress {
  std::string Host;        // IP text; empty when the reply names none (EPSV)
  std::uint16_t Port = 0;  // port the server listens on
};

// Feature flags announced by FEAT.
struct TKvFTPFeatures {
  bool ExtMLSTSupported = false;
  bool ExtMDTMSupported = false;
  bool ExtMFMTSupported = false;
  bool ExtSIZESupported = false;
  bool ExtRESTSupported = false;
  bool ExtXCRCSupported = false;
  bool ExtXMD5Supported = false;
  bool ExtXSHA1Supported = false;
  bool ExtHOSTSupported = false;
  bool ExtOPTSUTF8Supported = false;
  bool ModeZSupported = false;
};

enum TKvParamQuoteMode { pqmNone, pqmWithSpace, pqmAll };

namespace cvftp {

// "227 Entering Passive Mode (192,168,1,2,19,137)" -> 192.168.1.2 port 5001.
TKvFTPPassiveAddress ParsePasvReply(const std::string& reply);
// "229 Entering Extended Passive Mode (|||6446|)" -> empty host, port 6446. Raises
// ECvFTPSUnacceptedReplyError "Invalid server reply" (code 0) without a usable parenthesised part.
TKvFTPPassiveAddress ParseEpsvReply(const std::string& reply);

// "PORT 127,0,0,1,19,137" / "EPRT |2|::1|5001|"
std::string FormatPortCommand(const std::string& ipv4, std::uint16_t port);
std::string FormatEprtCommand(const std::string& ipv6, std::uint16_t port);

// Flags from a whole FEAT reply ("211-Features:\r\n MDTM\r\n REST STREAM\r\n211 End\r\n").
TKvFTPFeatures ParseFeatures(const std::string& reply);

// "257 \"/pub/data\" is current directory\r\n" -> "/pub/data"; without quotes, all after the code.
std::string ParseQuotedReply(const std::string& reply);
// "213 1024\r\n" -> 1024; "213 1024 bytes\r\n" -> 1024; not a number -> 0.
std::int64_t ParseSizeReply(const std::string& reply);

// The command word in upper case: "cwd /a b" -> "CWD".
std::string CommandVerb(const std::string& command);

// Argument quoting of commands.
std::string QuoteParameter(const std::string& param, TKvParamQuoteMode mode, char quote);

// Removes characters up to and including the space at both ends.
std::string Trim(const std::string& s);
// Splits at CR LF or LF; a trailing line end gives no empty last line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace cvftp
