/*
 * Checks that makeFolders creates each missing folder on a path with exactly the mode it is given,
 * and leaves folders that already exist as they are. It accepts a trailing slash and an existing
 * folder, and fails where the path is, or passes through, a plain file.
 */
#include "core/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/temp_dir.h"

namespace quill {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission and special bits and drops the file-type bits.
  return st.st_mode & 07777;
}

TEST(FoldersTest, NewFoldersGetTheirModeWhateverTheUmask) {
  testing::TempDir temp("folders");
  const std::string& root = temp.path();
  chmod(root.c_str(), 0755);
  // The old umask comes back straight after the three calls, so the process umask is changed only
  // while makeFolders runs.
  mode_t saved = umask(0);
  bool made = makeFolders(root + "/home/Data/", 0700);
  // Asking for a folder that already exists, without the trailing slash, still counts as success.
  bool again = makeFolders(root + "/home/Data", 0700);
  bool loose = makeFolders(root + "/shared", 0750);
  umask(saved);
  EXPECT_TRUE(made);
  EXPECT_TRUE(again);
  EXPECT_TRUE(loose);
  EXPECT_EQ(modeOf(root), 0755u) << "an existing parent is left as it is";
  // The intermediate folder gets the requested mode too, not only the last one.
  EXPECT_EQ(modeOf(root + "/home"), 0700u);
  EXPECT_EQ(modeOf(root + "/home/Data"), 0700u);
  EXPECT_EQ(modeOf(root + "/shared"), 0750u);

  std::ofstream(root + "/file") << "x";
  EXPECT_FALSE(makeFolders(root + "/file", 0700));
  EXPECT_FALSE(makeFolders(root + "/file/below", 0700));
}

}  // namespace
}  // namespace quill
