#pragma once
// The file-mask language shared by the FTP and SFTP clients (filtered listings, multi-file
// operations) and by the local file-system adapter's enumeration. A mask is one of:
//
//   *.txt|*.log|readme.          wildcard alternatives separated by "|" (empty ones dropped)
//   regex:^report-\d{4}\.csv$    PCRE2 pattern (UTF-8), must match somewhere in the name
//   expr:FileSize > 1024 and FileName like '*.bak'    Boolean expression (see CvExpr.h)
//
// The "regex:" and "expr:" prefixes ignore letter case. An empty mask matches nothing.

#include "base/CvError.h"
#include "transport/CvExpr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A "regex:" mask that does not compile, or a match that exceeded the matching limits.
// ErrorCode is 0.
class ECvMaskError : public ECorvaneError {
public:
  explicit ECvMaskError(const std::string& message) : ECorvaneError(message, 0) {}
};

// One name against one wildcard mask: "*" any run of characters (backtracking, also empty), "?"
// exactly one character (one UTF-8 sequence), anything else itself; only A-Z/a-z ignore case when
// caseSensitive is false. Once the name is used up, remaining "*" are skipped, then a remaining
// ".*" is satisfied, then a single remaining "." is satisfied when the name has no ".". So "*.*"
// matches "readme" and "readme." matches "readme". Runs in O(name x mask) time.
bool MaskMatches(const std::string& name, const std::string& mask, bool caseSensitive);

enum class TKvMaskKind {
  mkWildcards,  // "|"-separated wildcard alternatives
  mkRegex,      // "regex:" prefix
  mkExpression  // "expr:" prefix
};

// A mask prepared once (split, regular expression compiled, expression parsed) and matched many
// times. Copies share the compiled form; matching never modifies it, so one prepared mask may be
// used from several threads.
class TCvFileMask {
public:
  // An empty mask: matches nothing.
  TCvFileMask();
  // Prepares mask; raises ECvMaskError for a bad regular expression and ECvExprError for a bad
  // expression. caseSensitive applies to wildcard letters A-Z and to the expression's "like";
  // a "regex:" pattern is used as written (use "(?i)" in it to ignore case).
  explicit TCvFileMask(const std::string& mask, bool caseSensitive = false);
  ~TCvFileMask();
  TCvFileMask(const TCvFileMask&);
  TCvFileMask& operator=(const TCvFileMask&);

  // Whether name (with facts for "expr:" masks) is taken. Raises ECvMaskError when a regular
  // expression exceeds its matching limits, ECvExprError when an expression reads a fact that is
  // absent; callers treat either as a failure of this one entry.
  bool Matches(const std::string& name, const TKvFileFacts& facts = {}) const;

  TKvMaskKind Kind() const { return FKind; }
  const std::string& Text() const { return FText; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // The non-empty wildcard alternatives (mkWildcards only).
  const std::vector<std::string>& Alternatives() const { return FAlternatives; }

  struct TRegex;

private:
  std::string FText;            // the mask as given
  bool FCaseSensitive = false;  // letter case rule for wildcards and "like"
  TKvMaskKind FKind = TKvMaskKind::mkWildcards;
  std::vector<std::string> FAlternatives;       // mkWildcards: non-empty parts between "|"
  std::vector<std::vector<uint32_t>> FDecoded;  // mkWildcards: the same split into characters
  std::shared_ptr<const TRegex> FRegex;         // mkRegex: compiled pattern and match limits
  std::shared_ptr<const TCvExpression> FExpr;   // mkExpression: parsed expression
};
