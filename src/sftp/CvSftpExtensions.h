#pragma once
// Extensions a server announces in its VERSION packet, and the engine's negotiated extension
// state with its request shaping (OPEN desired-access, RENAME flags, STAT request flags).
//
// Extension data this module parses (after the pair's name):
//   "newline"     0A                        (the terminator itself)
//   "versions"    "2,3,4,5,6"
//   "vendor-id"   string vendor, string product, string version, uint64 build
//   "supported"   5 x uint32, then extension names to the end
//   "supported2"  5 x uint32, 2 x uint16, counted attribute-extension names, counted names

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sftp/CvSftpFileAttributes.h"
#include "sftp/CvSftpTypes.h"

// One name/data pair of the VERSION packet.
class TCvSftpExtension {
public:
  virtual ~TCvSftpExtension() = default;
  std::string Name;  // extension name, as sent
  std::string Data;  // extension data, as sent
  virtual std::unique_ptr<TCvSftpExtension> Clone() const { return std::make_unique<TCvSftpExtension>(*this); }
};

// "newline" (or the draft's "user@example.com" example): the server's text-mode line terminator.
class TCvSftpNewlineExtension : public TCvSftpExtension {
public:
  std::string NewLine;  // terminator bytes
  // False when the data holds no terminator.
  bool Parse(const std::string& name, const std::string& data);
  std::unique_ptr<TCvSftpExtension> Clone() const override { return std::make_unique<TCvSftpNewlineExtension>(*this); }
};

// "supported" (draft-05) or "supported2" (draft-13).
class TCvSftpSupportedExtension : public TCvSftpExtension {
public:
  bool Version2 = false;                          // parsed from "supported2"
  std::uint32_t SupportedAttributeMask = 0;       // supported-attribute-mask
  std::uint32_t SupportedAttributeBits = 0;       // supported-attribute-bits
  std::uint32_t SupportedOpenFlags = 0;           // supported-open-flags
  std::uint32_t SupportedAccessMask = 0;          // supported-access-mask
  std::uint32_t MaxReadSize = 0;                  // max-read-size, 0 = no limit given
  std::uint16_t SupportedOpenBlockVector = 0;     // supported2 only
  std::uint16_t SupportedBlockVector = 0;         // supported2 only
  std::vector<std::string> AttribExtensionNames;  // supported2 only
  std::vector<std::string> ExtensionNames;        // extension request names the server takes
  bool Parse(const std::string& name, const std::string& data);
  std::unique_ptr<TCvSftpExtension> Clone() const override {
    return std::make_unique<TCvSftpSupportedExtension>(*this);
  }
};

// "versions": the versions the server can switch to through "version-select".
class TCvSftpVersionsExtension : public TCvSftpExtension {
public:
  TKvSftpVersions Versions;  // members for the items "1".."6"
  bool Parse(const std::string& name, const std::string& data);
  std::unique_ptr<TCvSftpExtension> Clone() const override { return std::make_unique<TCvSftpVersionsExtension>(*this); }
};

// "vendor-id". The strings are converted like file names by the engine.
class TCvSftpVendorIDExtension : public TCvSftpExtension {
public:
  std::string VendorName;                // vendor-name
  std::string ProductName;               // product-name
  std::string ProductVersion;            // product-version
  std::uint64_t ProductBuildNumber = 0;  // product-build-number
  // convert: wire bytes of a name -> UTF-8.
  bool Parse(const std::string& name, const std::string& data,
             const std::function<std::string(const std::string&)>& convert);
  std::unique_ptr<TCvSftpExtension> Clone() const override { return std::make_unique<TCvSftpVendorIDExtension>(*this); }
};

// Negotiated extension data and request shaping of one engine.
class TCvSftpExtendedProperties {
public:
  std::string FFilenameCharset;              // "utf8" or the charset a v6 server named
  std::uint32_t FDesiredAccess = 0;          // OPEN desired-access when not auto-adjusted (v5+)
  bool FAutoAdjustDesiredAccess = true;      // derive desired-access from the open modes
  TKvSftpRenameFlags FRenameFlags;           // RENAME flags (v5+)
  TKvSftpAttributes FRequestAttributes;      // STAT flags when not auto-adjusted (v4+)
  bool FAutoAdjustRequestAttributes = true;  // use the full flag set of the version
  bool FSupportedAvailable = false;          // "supported"/"supported2" parsed
  TCvSftpSupportedExtension FSupportedExtension;
  bool FNewlineAvailable = false;  // "newline" parsed
  TCvSftpNewlineExtension FNewlineExtension;
  bool FVersionsAvailable = false;  // "versions" parsed
  TCvSftpVersionsExtension FVersionsExtension;
  bool FVendorIDAvailable = false;  // "vendor-id" parsed
  TCvSftpVendorIDExtension FVendorIDExtension;

  // Forgets what the last server announced; keeps the caller's request shaping.
  void ResetNegotiated();
};
