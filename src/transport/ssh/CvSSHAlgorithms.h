#pragma once
// Algorithm vocabulary, offers and choice for the SSH-2 key exchange: which names we offer, in
// what order, the adjustments made for particular server software, and the pick from both
// KEXINIT messages. Pure functions over settings; no I/O and no key material.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TKvSSHFamily { Kex, HostKey, Cipher, Mac, Compression };

// One family's vocabulary with the per-entry switches. Index = position in the vocabulary; entry
// 0 of the key-exchange family is an unused slot (that family counts from 1).
struct TKvSSHAlgorithmList {
  std::vector<std::string> Names;   // vocabulary, fixed
  std::vector<bool> Enabled;        // offered when available
  std::vector<int32_t> Priorities;  // offer order, higher first
  int IndexOf(const std::string& name) const;
  void Enable(const std::string& name, bool on = true);  // every entry of that name
};

struct TKvSSHAlgorithmSettings {
  TKvSSHAlgorithmList Kex, HostKey, Cipher, Mac, Compression;
  bool AutoAdjustCiphers = true;  // apply per-server rules and trim offers to the server's lists
  bool ForceCompression = false;  // offer compression before "none"
  static TKvSSHAlgorithmSettings Defaults();
  TKvSSHAlgorithmList& Family(TKvSSHFamily f);
  const TKvSSHAlgorithmList& Family(TKvSSHFamily f) const;
};

// Markers that end our key-exchange offer (RFC 8308 and OpenSSH's strict key exchange).
inline constexpr const char* kSSHExtInfoClient = "ext-info-c";
inline constexpr const char* kSSHStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kSSHStrictKexServer = "kex-strict-s-v00@openssh.com";

// Flags from the server's software part (the identification line after "SSH-<version>-").
struct TKvSSHServerFlags {
  bool IsTectia = false;               // "SSH Secure Shell" or "SSH Tectia Server"
  bool IsWSFTP = false;                // "WS_FTP"
  bool IsTectiaExtremeSwitch = false;  // "SSH Secure Shell Toolkit"
  bool IsModSftp = false;              // "mod_sftp/0.9"
  bool IsZServer = false;              // "zFTPServer"
  bool IsNewTectia = false;            // "SSH Tectia Server"
  bool IsFreSSH = false;               // "FreSSH"
  bool IsMikrotik29 = false;           // "Mikrotik_v2.9"
  bool Isf7u12 = false;                // "f7u12"
};
TKvSSHServerFlags SSHServerFlags(const std::string& softwarePart);

// Parsed server identification line (without its line ending).
struct TKvSSHServerIdent {
  std::string Line;          // the whole line, e.g. "SSH-2.0-OpenSSH_9.2p1 Debian-2"
  std::string Version;       // "2.0" or "1.99"
  std::string SoftwarePart;  // after the version and its "-", comments included
};
// Throws ECvSSHError 1 (too short, no "-" after the version) or 2 (version not 2.0/1.99).
TKvSSHServerIdent ParseServerIdent(const std::string& line);
// "SSH-2.0-" + software name cut at its first space, then at its first "-", low bytes only.
std::string BuildClientIdent(const std::string& softwareName);

// Applies the per-server rules to the enabled sets (compression untouched).
void ApplyServerRules(TKvSSHAlgorithmSettings& s, const std::string& softwarePart, const TKvSSHServerFlags& flags);

// Orders names (given in index order) by priority, highest first, with the in-place quicksort
// that equal priorities go through (their order is what that sort leaves, not index order).
std::vector<std::string> OrderByPriority(const std::vector<std::string>& names, const std::vector<int32_t>& priorities);

// Names this build can provide for a family (unavailable vocabulary entries are never offered).
bool SSHAlgorithmAvailable(TKvSSHFamily family, const std::string& name);

// The ten name-lists of a KEXINIT.
struct TKvSSHKexInitLists {
  std::vector<std::string> Kex, HostKey, CipherCS, CipherSC, MacCS, MacSC, CompressionCS, CompressionSC, LangCS, LangSC;
  bool FirstKexFollows = false;  // first_kex_packet_follows
};

// Our offer: enabled, available entries ordered by priority (compression in index order, or
// reversed when forced), the key-exchange list ended by the two markers.
TKvSSHKexInitLists BuildOffer(const TKvSSHAlgorithmSettings& s);
// Keeps only names the server listed, in our order; the markers stay.
void TrimOffer(TKvSSHKexInitLists& offer, const TKvSSHKexInitLists& server);

struct TKvSSHNegotiated {
  std::string Kex, HostKey, CipherCS, CipherSC, MacCS, MacSC, CompressionCS, CompressionSC;
  bool StrictKex = false;      // server listed kex-strict-s-v00@openssh.com
  bool ServerExtInfo = false;  // server listed ext-info-s
};
// First of our list the server lists, per family; authenticated ciphers imply their MAC.
// Throws ECvSSHError 7 when a family has no common algorithm.
TKvSSHNegotiated ChooseAlgorithms(const TKvSSHKexInitLists& client, const TKvSSHKexInitLists& server);
