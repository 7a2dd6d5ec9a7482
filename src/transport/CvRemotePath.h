#pragma once
// Remote paths as the FTP and SFTP servers take them: always "/"-separated, whatever the local
// system uses. Plain text work, no I/O.

#include <string>

// folder + "/" + name without a doubled "/": "/a/b" + "c" -> "/a/b/c", "/a/" + "c" -> "/a/c",
// "" + "c" -> "/c"; an empty name gives the folder with a trailing "/".
std::string CvJoinRemotePath(const std::string& folder, const std::string& name);

// A path given relative to a base folder: an absolute path (or an empty base) stays as it is,
// anything else is joined to the base. "/home/u" + "x" -> "/home/u/x", "/home/u" + "/x" -> "/x".
std::string CvResolveRemotePath(const std::string& base, const std::string& path);
