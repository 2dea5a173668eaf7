// File and folder-tree operations on a temporary folder.
#include "foundation/FileTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testsupport/TempDeviceRoot.h"

namespace fs = std::filesystem;
using platform::FileTree;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> contents

// Creates the parent folders first so tests can name nested paths directly; binary mode keeps
// contents byte for byte.
void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

class FileTreeTest : public ::testing::Test {
 protected:
  // Maps a name to a path under the work folder; item("") is the work folder itself.
  std::string item(const std::string& name) const { return root_.path() + "/work/" + name; }

  // Each test starts with an existing, empty work folder.
  void SetUp() override { fs::create_directories(item("")); }

  // Writes each path of the map under folder, making any folders the paths need.
  void makeTree(const std::string& folder, const Tree& files) {
    for (const auto& [path, contents] : files) writeFile(item(folder + "/" + path), contents);
  }

  // Every regular file below `folder`, with its contents.
  Tree treeAt(const std::string& folder) const {
    Tree files;
    for (const auto& entry : fs::recursive_directory_iterator(item(folder))) {
      // Keys are paths relative to folder, in the same form as the Tree maps the tests expect.
      if (entry.is_regular_file()) files[fs::relative(entry.path(), item(folder)).string()] = readFile(entry.path());
    }
    return files;
  }

  // Counts direct children only, not descendants; tests use it to show nothing was left beside the
  // expected items.
  size_t entriesIn(const std::string& folder) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(item(folder))) {
      (void)entry;
      ++count;
    }
    return count;
  }

  testsupport::TempDeviceRoot root_;
};

TEST_F(FileTreeTest, KindsOfItems) {
  writeFile(item("file"), "x");
  fs::create_directories(item("folder"));
  fs::create_symlink(item("folder"), item("link-to-folder"));
  fs::create_symlink(item("file"), item("link-to-file"));
  fs::create_symlink(item("nowhere"), item("dangling"));
  struct Case {
    const char* name;
    bool exists, folder, plainFile;
  };
  // itemExists counts a dangling link, isFolder follows a link to a folder, and isPlainFile is
  // false for every link, even one to a file.
  const Case cases[] = {
      {"file", true, false, true},           {"folder", true, true, false},
      {"link-to-folder", true, true, false}, {"link-to-file", true, false, false},
      {"dangling", true, false, false},      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileTree::itemExists(item(c.name)), c.exists);
    EXPECT_EQ(FileTree::isFolder(item(c.name)), c.folder);
    EXPECT_EQ(FileTree::isPlainFile(item(c.name)), c.plainFile);
  }
}

TEST_F(FileTreeTest, CreateFolderMakesParentsAndAcceptsOneThatExists) {
  std::string error;
  EXPECT_TRUE(FileTree::createFolder(item("a/b/c"), &error));
  EXPECT_TRUE(fs::is_directory(item("a/b/c")));
  // A folder that already exists is success, not an error.
  EXPECT_TRUE(FileTree::createFolder(item("a/b/c"), &error));
  writeFile(item("file"), "x");
  // A path that runs through a regular file cannot be created, and the error names the full path
  // asked for.
  EXPECT_FALSE(FileTree::createFolder(item("file/below"), &error));
  EXPECT_NE(error.find("cannot create " + item("file/below")), std::string::npos) << error;
}

TEST_F(FileTreeTest, RemoveItemTakesFilesTreesAndLinksButNotWhatALinkPointsTo) {
  makeTree("tree", {{"a", "1"}, {"sub/b", "2"}});
  writeFile(item("kept/file"), "kept");
  fs::create_symlink(item("kept"), item("link"));
  std::string error;
  for (const char* name : {"tree", "link", "missing"}) {
    SCOPED_TRACE(name);
    // A missing item counts as removed; removing "link" takes only the link.
    EXPECT_TRUE(FileTree::removeItem(item(name), &error)) << error;
    EXPECT_FALSE(FileTree::itemExists(item(name)));
  }
  // The folder the link pointed to keeps its file.
  EXPECT_EQ(readFile(item("kept/file")), "kept");
}

TEST_F(FileTreeTest, MoveItemRefusesAMissingSourceAndAnOccupiedTarget) {
  writeFile(item("from"), "moved");
  writeFile(item("occupied"), "stays");
  std::string error;
  EXPECT_FALSE(FileTree::moveItem(item("missing"), item("to"), &error));
  EXPECT_EQ(error, "nothing to move at " + item("missing"));
  // The target is occupied, so the move fails and the target's contents are left as they were.
  EXPECT_FALSE(FileTree::moveItem(item("from"), item("occupied"), &error));
  EXPECT_EQ(readFile(item("occupied")), "stays");
  EXPECT_TRUE(FileTree::moveItem(item("from"), item("to"), &error)) << error;
  EXPECT_EQ(readFile(item("to")), "moved");
  EXPECT_FALSE(FileTree::itemExists(item("from")));
}

TEST_F(FileTreeTest, CopyItemCopiesATreeWithItsLinksAndLeavesNoPartialCopy) {
  const Tree files = {{"a", "1"}, {"sub/b", "2"}};
  makeTree("source", files);
  // A relative link whose target is stored as written.
  fs::create_symlink("a", item("source/link"));
  std::string error;
  ASSERT_TRUE(FileTree::copyItem(item("source"), item("copy"), &error)) << error;
  EXPECT_EQ(treeAt("copy"), files);
  // The link is copied as a link with its stored target "a", not resolved to the file.
  EXPECT_EQ(fs::read_symlink(item("copy/link")), "a");

  // A copy never overwrites an existing target.
  EXPECT_FALSE(FileTree::copyItem(item("source"), item("copy"), &error));
  EXPECT_EQ(error, "cannot copy to " + item("copy") + ": it exists");
  EXPECT_FALSE(FileTree::copyItem(item("missing"), item("other"), &error));
  EXPECT_EQ(error, "nothing to copy at " + item("missing"));
  // Only the source and one copy exist: the failed copies left no temporary items.
  EXPECT_EQ(entriesIn(""), 2u);  // "source" and "copy", no temporary copy
}

// A FIFO cannot be copied, so the copy fails after the files before it.
TEST_F(FileTreeTest, CopyThatFailsHalfWayLeavesNothing) {
  makeTree("source", {{"a", "1"}, {"sub/b", "2"}});
  // The pipe sits in sub, so the copy has already made files before it fails.
  ASSERT_EQ(::mkfifo(item("source/sub/pipe").c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(FileTree::copyItem(item("source"), item("copy"), &error));
  // rfind with position 0 is a starts-with test; the text after the colon is not fixed.
  EXPECT_EQ(error.rfind("cannot copy " + item("source") + " to " + item("copy") + ": ", 0), 0u) << error;
  // The partly built copy is gone, not only the named target.
  EXPECT_EQ(entriesIn(""), 1u);  // only "source"
}

// Each row merges "from" into "into" and expects the tree of "into".
TEST_F(FileTreeTest, MergeFolderMovesEveryFileAndKeepsWhatTheSourceLacks) {
  struct Case {
    const char* name;
    Tree into, from, merged;
  };
  const Case cases[] = {
      {"into a missing folder", {}, {{"a", "1"}, {"s/b", "2"}}, {{"a", "1"}, {"s/b", "2"}}},
      {"file over file, others kept",
       {{"a", "old"}, {"keep", "k"}},
       {{"a", "new"}},
       {{"a", "new"}, {"keep", "k"}}},
      {"file over folder", {{"a/inner", "old"}}, {{"a", "file"}}, {{"a", "file"}}},
      {"folder over file", {{"a", "old file"}}, {{"a/inner", "new"}}, {{"a/inner", "new"}}},
      {"nested folders merge", {{"s/t/old", "o"}}, {{"s/t/new", "n"}}, {{"s/t/old", "o"}, {"s/t/new", "n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty work folder so no row sees another's files.
    fs::remove_all(item(""));
    fs::create_directories(item(""));
    makeTree("into", c.into);
    makeTree("from", c.from);
    std::string error;
    ASSERT_TRUE(FileTree::mergeFolder(item("from"), item("into"), &error)) << error;
    EXPECT_EQ(treeAt("into"), c.merged);
    EXPECT_FALSE(FileTree::itemExists(item("from")));
    // Only "into" remains: neither the source nor any item set aside during the merge is left.
    EXPECT_EQ(entriesIn(""), 1u);  // nothing left aside
  }
}

// A merge stopped after any number of moves, as a kill would stop it, is
// finished by running it again.
TEST_F(FileTreeTest, MergeStoppedHalfWayIsFinishedByTheNextRun) {
  // Covers replacements both ways: file "dir" replaces folder "dir", and folder "file" replaces
  // file "file".
  const Tree into = {{"a", "old"}, {"keep", "k"}, {"dir/x", "folder the file replaces"}, {"file", "replaced by folder"}};
  const Tree from = {{"a", "new"}, {"b", "added"}, {"dir", "now a file"}, {"file/y", "now a folder"}};
  // The result is every file of from plus "keep", which from lacks; "dir/x" and the old "file" are
  // gone.
  Tree merged = from;
  merged["keep"] = "k";
  // from has 4 entries, so the merge is stopped after 0, 1, 2 and 3 moves in turn.
  for (size_t moves = 0; moves < from.size(); ++moves) {
    SCOPED_TRACE("stopped after " + std::to_string(moves) + " moves");
    fs::remove_all(item(""));
    fs::create_directories(item(""));
    makeTree("into", into);
    makeTree("from", from);
    std::string error;
    // A move budget: with moves at 0 the merge stops before its first move and reports "stopped
    // before moving".
    size_t movesLeft = moves;
    EXPECT_FALSE(FileTree::mergeFolder(item("from"), item("into"), &error, &movesLeft));
    EXPECT_EQ(error.rfind("stopped before moving ", 0), 0u) << error;
    // A second run with no budget must finish whatever the stopped run left.
    ASSERT_TRUE(FileTree::mergeFolder(item("from"), item("into"), &error)) << error;
    EXPECT_EQ(treeAt("into"), merged);
  }
}

TEST_F(FileTreeTest, MergeFollowsALinkAtTheTopOnlyAndReplacesOneBelow) {
  makeTree("real", {{"old", "o"}});
  // The merge target is itself a link to "real".
  fs::create_symlink(item("real"), item("into"));
  writeFile(item("elsewhere/x"), "untouched");
  // A link below the target, pointing outside it.
  fs::create_symlink(item("elsewhere"), item("real/sub"));
  makeTree("from", {{"new", "n"}, {"sub/y", "y"}});
  std::string error;
  ASSERT_TRUE(FileTree::mergeFolder(item("from"), item("into"), &error)) << error;
  // The top-level link stays a link; its folder "real" receives the files.
  EXPECT_TRUE(fs::is_symlink(item("into")));
  EXPECT_EQ(treeAt("real"), (Tree{{"old", "o"}, {"new", "n"}, {"sub/y", "y"}}));
  // The link below was replaced by a real folder, so "sub/y" did not go into "elsewhere".
  EXPECT_FALSE(fs::is_symlink(item("real/sub")));
  EXPECT_EQ(treeAt("elsewhere"), (Tree{{"x", "untouched"}}));
}

TEST_F(FileTreeTest, WriteNewFileMakesAPrivateFileOrNothing) {
  std::string error;
  const auto path = FileTree::writeNewFile(item(""), "part", "contents", &error);
  ASSERT_TRUE(path) << error;
  // The new file's name begins with a dot, the given name, and ".tmp-".
  EXPECT_EQ(fs::path(*path).filename().string().rfind(".part.tmp-", 0), 0u);
  EXPECT_EQ(readFile(*path), "contents");
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits, which must be owner read and write alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(FileTree::writeNewFile(item("missing"), "part", "x", &error));
  // The error names the name template ending in XXXXXX inside the missing folder.
  EXPECT_EQ(error.rfind("cannot create " + item("missing") + "/.part.tmp-XXXXXX: ", 0), 0u) << error;
}

}  // namespace
