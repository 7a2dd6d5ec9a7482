#pragma once
// What a remote folder holds, as data: one entry per name a listing gave, whatever the protocol.
// Listings, the GUI's tree and qvt's output are all made from these.

#include <cstdint>
#include <string>

namespace qvremote {

enum class TRemoteEntryKind {
  File,    // a regular file
  Folder,  // a folder
  Link,    // a symbolic link (not followed; its target may be a file or a folder)
  Other,   // a device, socket, pipe or a type the server did not name
};

struct TRemoteEntry {
  std::string Name;                                // the entry's name as the server gave it
  TRemoteEntryKind Kind = TRemoteEntryKind::File;  // what it is
  std::int64_t Size = 0;                           // bytes; a link's own size for a link
  double Modified = 0;                             // day count from 30 December 1899; 0 = unknown
  std::string LinkTarget;                          // a link's target when the listing gave it; "" = unknown

  bool IsFolder() const { return Kind == TRemoteEntryKind::Folder; }
  bool IsLink() const { return Kind == TRemoteEntryKind::Link; }
};

// What a transfer did. Skipped is the one signal that a conflict mode left the target alone (the
// clients' own "skipped" codes end here): it is no failure and no transfer.
enum class TRemoteTransferResult { Done, Skipped };

}  // namespace qvremote
