#pragma once
// Base of every exception the protocol libraries raise: a message for the user and an integer code
// (0 when none is given). Codes are those the protocol clients document for each failure.

#include <stdexcept>
#include <string>

class ECorvaneError : public std::runtime_error {
public:
  explicit ECorvaneError(const std::string& message, int errorCode = 0)
      : std::runtime_error(message), ErrorCode(errorCode) {}

  int ErrorCode;  // code of the failure; 0 = none given
};

// A progress handler asked to stop a transfer. Shared by both protocol clients so that one catch
// serves callers that drive either of them.
class ECvOperationCancelledError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};
