/*
 * Joins and resolves "/"-separated remote paths as text; an absolute path or an empty base is
 * returned unchanged.
 */
#include "transport/CvRemotePath.h"

std::string CvJoinRemotePath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string CvResolveRemotePath(const std::string& base, const std::string& path) {
  if (path.starts_with("/") || base.empty()) return path;
  return CvJoinRemotePath(base, path);
}
