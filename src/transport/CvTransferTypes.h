#pragma once
// Options of the file transfers and multi-file operations shared by the FTP and SFTP clients, the
// result codes they report per item, and the check that keeps server-supplied names inside the
// local target folder.

#include <string>
#include <string_view>

// What a transfer does when its target exists; the ordinals are fixed.
enum TKvFileTransferMode {
  ftmOverwrite = 0,             // replace the target
  ftmSkip = 1,                  // leave the target alone
  ftmAppendToEnd = 2,           // append the whole source to the target
  ftmResume = 3,                // transfer only the part beyond the target's length
  ftmOverwriteIfDiffSize = 4,   // replace the target unless both sizes are equal
  ftmSaveWithNewName = 5,       // write to a name the caller supplies
  ftmRenameExistingTarget = 6,  // move the target to a name the caller supplies, then write
};

// How a multi-file call treats a failed item.
enum TKvOperationErrorHandling {
  oehTryAllItems,    // go on, raise the last error at the end
  oehStopOnFailure,  // the first failed item's error ends the call
  oehIgnoreErrors,   // go on, raise nothing
};

// What happens to the source of a transferred item.
enum TKvFileCopyMode {
  fcmCopy,                       // keep it
  fcmCopyAndDeleteImmediate,     // delete it right after its transfer
  fcmCopyAndDeleteOnCompletion,  // delete all sources after the last transfer
};

// Letter case of target names.
enum TKvCaseConversion { sccNone, sccLower, sccUpper };

namespace cvxfer {

// Result code of an item that its conflict mode skipped; only ever reported, never raised.
inline constexpr int kSkippedByModeCode = 116740;
inline constexpr int kResumeOffsetTooLargeCode = 116739;
inline constexpr int kDestinationNotFileCode = 116738;
inline constexpr int kSourceNotFileCode = 116737;
// An entry of a remote listing whose name cannot be used as a single local path component.
inline constexpr int kUnsafeNameCode = 116741;

inline constexpr const char* kResumeOffsetTooLarge = "Resume offset is too large";
inline constexpr const char* kDestinationNotFile = "Destination entry exists and is not a file - can not override";
inline constexpr const char* kSourceNotFile = "Source entry exists and is not a file - can not read";
inline constexpr const char* kMultiCancelled = "Multi-element operation cancelled (internal)";
inline constexpr const char* kUnsafeName = "Remote entry name is not a valid local file name: ";

// Whether a name from a server can be joined to a local folder without leaving it: not empty, not
// "." or "..", and without "/", "\" or NUL (either separator, whatever the local system uses).
inline bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Case conversion of a target name; only the ASCII letters change (names are UTF-8).
inline std::string ConvertCase(std::string name, TKvCaseConversion conversion) {
  for (char& c : name) {
    if (conversion == sccLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (conversion == sccUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace cvxfer
