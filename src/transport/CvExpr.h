#pragma once
// Boolean expressions of "expr:" masks, evaluated once per file against that file's facts.
//
//   FileSize > 1048576 and (FileName like '*.log' or FileMTime < CurrentTime - 7)
//
// Values are numbers (double), strings and Booleans; types are checked when the expression is
// prepared, so a prepared expression fails at evaluation only when a variable it reads has no value
// for the file at hand. Times are date-time values: days since 1899-12-30 with the time of day as
// the fraction, so "CurrentTime - 1" is one day ago.

#include "base/CvError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A malformed expression (raised when preparing) or a variable without a value (raised when
// evaluating). ErrorCode is 0.
class ECvExprError : public ECorvaneError {
public:
  explicit ECvExprError(const std::string& message) : ECorvaneError(message, 0) {}
};

// What an expression may ask about one file besides its name. Absent facts are variables without
// a value; reading one raises ECvExprError.
struct TKvFileFacts {
  std::optional<int64_t> FileSize;    // bytes
  std::optional<double> FileCTime;    // creation time (date-time)
  std::optional<double> FileMTime;    // modification time (date-time)
  std::optional<double> CurrentTime;  // "now" in the same clock as the times; local time when absent
};

// Date-time value of a moment given as seconds since 1970-01-01 in the same clock.
double CvDateTimeFromUnix(double unixSeconds);
// Seconds since 1970-01-01 of a date-time value.
double CvDateTimeToUnix(double dateTime);
// Now as a date-time value, in UTC or in the local time zone.
double CvDateTimeNow(bool utc);

class TCvExpression {
public:
  // Parses and type-checks the text; raises ECvExprError with the position of the fault.
  // caseSensitive governs only the letters A-Z of the "like" operator.
  explicit TCvExpression(const std::string& text, bool caseSensitive = false);
  ~TCvExpression();
  TCvExpression(const TCvExpression&);
  TCvExpression& operator=(const TCvExpression&);

  // Result for one file. Thread-safe: a prepared expression is never modified.
  bool Evaluate(const std::string& fileName, const TKvFileFacts& facts) const;

  struct TNode;

private:
  std::shared_ptr<const TNode> FRoot;  // immutable syntax tree, shared by copies
  bool FCaseSensitive = false;         // letter case rule of "like"
};
