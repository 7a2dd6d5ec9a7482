#include "transport/CvRemotePath.h"

#include <gtest/gtest.h>

namespace {

struct TPathCase {
  const char* Folder;
  const char* Name;
  const char* Expected;
};

TEST(RemotePath, JoinPutsOneSlashBetweenFolderAndName) {
  const TPathCase cases[] = {
      {"/a/b", "c", "/a/b/c"},
      {"/a/b/", "c", "/a/b/c"},
      {"/", "c", "/c"},
      // An empty folder is the root; an empty name marks the folder itself.
      {"", "c", "/c"},
      {"/a", "", "/a/"},
      {"/a/", "", "/a/"},
      // Relative folders, spaces and inner slashes stay as they are.
      {"a", "b c", "a/b c"},
      {"/a", "b/c", "/a/b/c"},
      // The name is taken as a name, never as a new root; a backslash is no separator.
      {"/a", "/c", "/a//c"},
      {"C:\\x", "y", "C:\\x/y"},
  };
  for (const TPathCase& c : cases)
    EXPECT_EQ(CvJoinRemotePath(c.Folder, c.Name), c.Expected) << c.Folder << " + " << c.Name;
}

TEST(RemotePath, ResolveKeepsAbsolutePathsAndJoinsRelativeOnes) {
  const TPathCase cases[] = {
      {"/home/u", "x", "/home/u/x"},
      {"/home/u/", "x/y", "/home/u/x/y"},
      {"/", "x", "/x"},
      {"/home/u", "", "/home/u/"},
      // Absolute: the base is not used.
      {"/home/u", "/x", "/x"},
      {"/home/u", "/", "/"},
      // No base: the path goes out as given, for the server's current folder.
      {"", "x", "x"},
      {"", "/x", "/x"},
  };
  for (const TPathCase& c : cases)
    EXPECT_EQ(CvResolveRemotePath(c.Folder, c.Name), c.Expected) << c.Folder << " + " << c.Name;
}

}  // namespace
