#pragma once
// Folder levels any recursive walk descends at most: the protocol clients' multi-file operations,
// qvt's walks and the program's remote enumerations all stop there, so that a server serving an
// endless tree (a link loop, a generated folder) cannot keep a walk going for ever. Deeper than
// any real tree (OpenSSH's sftp stops at 64; paths of 4096 bytes hold about 2000 levels).
inline constexpr int kCvMaxWalkDepth = 256;
