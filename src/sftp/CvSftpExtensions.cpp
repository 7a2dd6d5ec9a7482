/*
 * Parses the data of the extension pairs a server announces in its VERSION packet into typed
 * objects, and clears an engine's negotiated extension state. Each Parse stores the raw name and
 * data first, so they are kept even when decoding fails. Reader errors are caught and turned into
 * a false return; the vendor parser also takes a caller's converter for its text fields.
 */
#include "sftp/CvSftpExtensions.h"

namespace {

TCvSftpReader ReaderOf(const std::string& s) {
  return TCvSftpReader(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

bool TCvSftpNewlineExtension::Parse(const std::string& name, const std::string& data) {
  Name = name;
  Data = data;
  try {
    // The draft's example "user@example.com" may wrap the terminator in a string.
    if (name == "user@example.com" && !data.empty() && data[0] == '\0') {
      TCvSftpReader r = ReaderOf(data);
      NewLine = r.String();
    } else {
      NewLine = data;
    }
  } catch (const ECvSFTPError&) {
    return false;
  }
  return !NewLine.empty();
}

bool TCvSftpSupportedExtension::Parse(const std::string& name, const std::string& data) {
  Name = name;
  Data = data;
  Version2 = name == "supported2";
  // The 32 bytes for supported2 cover its five words, two shorts and both counts.
  if (data.size() < (Version2 ? 32u : 24u)) return false;
  try {
    TCvSftpReader r = ReaderOf(data);
    SupportedAttributeMask = r.UInt32();
    SupportedAttributeBits = r.UInt32();
    SupportedOpenFlags = r.UInt32();
    SupportedAccessMask = r.UInt32();
    MaxReadSize = r.UInt32();
    AttribExtensionNames.clear();
    ExtensionNames.clear();
    if (Version2) {
      SupportedOpenBlockVector = r.UInt16();
      SupportedBlockVector = r.UInt16();
      // Counts are bounded by the data: each name takes at least its 4-byte length.
      std::uint32_t n = r.UInt32();
      if (n > r.Remaining() / 4) return false;
      for (std::uint32_t i = 0; i < n; ++i) AttribExtensionNames.push_back(r.String());
      n = r.UInt32();
      if (n > r.Remaining() / 4) return false;
      for (std::uint32_t i = 0; i < n; ++i) ExtensionNames.push_back(r.String());
    } else {
      while (r.Remaining() > 0) ExtensionNames.push_back(r.String());
    }
  } catch (const ECvSFTPError&) {
    return false;
  }
  return true;
}

bool TCvSftpVersionsExtension::Parse(const std::string& name, const std::string& data) {
  Name = name;
  Data = data;
  // Clearing first means a repeated Parse keeps no versions from earlier data.
  Versions.Clear();
  std::size_t start = 0;
  // Splits on commas; the <= lets an empty last item after a trailing comma be seen before the
  // break. Only single digits 1 to 6 count, so "3,,10" yields just 3, and the call always returns
  // true.
  while (start <= data.size()) {
    std::size_t comma = data.find(',', start);
    std::string item = data.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.size() == 1 && item[0] >= '1' && item[0] <= '6')
      Versions.Include(static_cast<TKvSftpVersion>(item[0] - '0'));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool TCvSftpVendorIDExtension::Parse(const std::string& name, const std::string& data,
                                     const std::function<std::string(const std::string&)>& convert) {
  Name = name;
  Data = data;
  // 20 bytes is the least a valid block takes: three 4-byte string lengths and the 8-byte build
  // number.
  if (data.size() < 20) return false;
  try {
    TCvSftpReader r = ReaderOf(data);
    VendorName = convert(r.String());
    ProductName = convert(r.String());
    ProductVersion = convert(r.String());
    ProductBuildNumber = r.UInt64();
  } catch (const ECvSFTPError&) {
    return false;
  }
  return true;
}

void TCvSftpExtendedProperties::ResetNegotiated() {
  // Each availability flag is cleared together with its object, so no parsed data of an earlier
  // server remains.
  FFilenameCharset.clear();
  FSupportedAvailable = false;
  FSupportedExtension = {};
  FNewlineAvailable = false;
  FNewlineExtension = {};
  FVersionsAvailable = false;
  FVersionsExtension = {};
  FVendorIDAvailable = false;
  FVendorIDExtension = {};
}
