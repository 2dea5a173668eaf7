/*
 * Tests the folders of the current container, how the device root is chosen and set, and the file
 * helpers. The helpers cover reads, atomic writes, syncs, bounded reads of files put in place by
 * others, temporary files and writeAll. Most tests create a TempDeviceRoot, which is the device
 * root while it lives and removes its folder when it ends, as TempDeviceRootCleansUp checks.
 * ScopedEnv saves and restores environment variables around the DeviceRoot::resolve cases, so the
 * order of lookup is checked without changing what later tests see.
 */
#include "foundation/Container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Container;
using platform::DeviceRoot;
using platform::Files;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied, because the pointer getenv returns may not stay valid after the
  // setenv or unsetenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable, which differs from setting it empty; the ResolveOrder
    // cases use both.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts the variable back exactly as it was: the old value again, or removed if there was none.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only a pointer is kept, so the name must outlive the object; every caller passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(ContainerTest, FoldersOfTheCurrentContainer) {
  // The identifier given becomes the current container under containers/, with Documents,
  // Library/Caches and Library/Preferences created, and app groups under groups/.
  testsupport::TempDeviceRoot root("com.zandorveth.Brookmesh.Gaugelet");
  std::string home = root.path() + "/containers/com.zandorveth.Brookmesh.Gaugelet";
  EXPECT_EQ(DeviceRoot::path(), root.path());
  EXPECT_EQ(Container::bundleIdentifier(), "com.zandorveth.Brookmesh.Gaugelet");
  EXPECT_EQ(Container::homePath(), home);
  EXPECT_EQ(Container::documentsPath(), home + "/Documents");
  EXPECT_EQ(Container::cachesPath(), home + "/Library/Caches");
  EXPECT_EQ(Container::preferencesPath(), home + "/Library/Preferences");
  for (const auto& folder : {Container::documentsPath(), Container::cachesPath(), Container::preferencesPath()}) {
    EXPECT_TRUE(Files::isDirectory(folder)) << folder;
  }
  // Asking for a group's path also creates its folder, as the check after it shows.
  std::string group = Container::groupPath("group.brookmeshDefaults");
  EXPECT_EQ(group, root.path() + "/groups/group.brookmeshDefaults");
  EXPECT_TRUE(Files::isDirectory(group));
}

TEST(ContainerTest, TempDeviceRootCleansUp) {
  std::string path;
  {
    testsupport::TempDeviceRoot root;
    path = root.path();
    EXPECT_TRUE(Files::isDirectory(path + "/containers/com.zandorveth.Brookmesh/Documents"));
  }
  // The root's destructor removed the whole folder, containers included.
  EXPECT_FALSE(Files::exists(path));
}

// The command-line value wins, then the root variable, then XDG_DATA_HOME with a folder name
// appended, then HOME's .local/share; an empty string counts as absent, so in the fourth case HOME
// decides.
TEST(DeviceRootTest, ResolveOrder) {
  struct Case {
    const char* commandLine;
    const char* root;
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/cli", "/env", "/xdg", "/home/u", "/cli"},
      {"", "/env", "/xdg", "/home/u", "/env"},
      {"", nullptr, "/xdg", "/home/u", "/xdg/brookmesh"},
      {"", "", "", "/home/u", "/home/u/.local/share/brookmesh"},
      {"", nullptr, nullptr, "/home/u", "/home/u/.local/share/brookmesh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv root("BROOKMESH_ROOT", c.root);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DeviceRoot::resolve(c.commandLine), c.expected);
  }
}

TEST(DeviceRootTest, SetCreatesTheFolderOrExplainsWhyNot) {
  testsupport::TempDeviceRoot scratch;
  // The trailing slash is dropped from the stored path, and the missing parents a and b are
  // created.
  std::string nested = scratch.path() + "/a/b/phone/";
  std::string error;
  ASSERT_TRUE(DeviceRoot::set(nested, &error)) << error;
  EXPECT_EQ(DeviceRoot::path(), scratch.path() + "/a/b/phone");
  EXPECT_TRUE(Files::isDirectory(nested));

  std::string file = scratch.path() + "/plain-file";
  ASSERT_TRUE(Files::writeAtomically(file, "x"));
  EXPECT_FALSE(DeviceRoot::set(file, &error));
  // The error names the path and holds no line break, so a caller can print it as one message.
  EXPECT_NE(error.find("cannot use device root " + file), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_FALSE(DeviceRoot::set(file + "/below", &error));
  EXPECT_FALSE(DeviceRoot::set("", &error));
  // Three failed calls leave the root set first in place.
  EXPECT_EQ(DeviceRoot::path(), scratch.path() + "/a/b/phone");  // a failed set changes nothing
}

// A library used without a root (a tool, a test) keeps its files in the
// default root, never at the file system's root.
TEST(DeviceRootTest, WithoutARootPathsAreUnderTheDefaultRoot) {
  testsupport::TempDeviceRoot scratch;
  const std::string fallback = scratch.path() + "/default";
  ScopedEnv root("BROOKMESH_ROOT", fallback.c_str());
  // The reset drops the root that scratch set, so path() resolves again from the variable.
  DeviceRoot::reset();
  EXPECT_EQ(DeviceRoot::path(), fallback);
  // With no container chosen since the reset, paths use the default container under the fallback
  // root.
  EXPECT_EQ(Container::documentsPath(), fallback + "/containers/com.zandorveth.Brookmesh/Documents");
  EXPECT_EQ(Container::groupPath("group.brookmeshDefaults"), fallback + "/groups/group.brookmeshDefaults");
  std::string error;
  // Sets the root back to scratch's folder, which the reset had replaced.
  ASSERT_TRUE(DeviceRoot::set(scratch.path(), &error)) << error;
}

// A root that cannot hold the container layout is reported, not logged.
TEST(ContainerTest, FolderThatCannotBeMadeIsReported) {
  testsupport::TempDeviceRoot root;
  // A file stands where the blocked container's folder must go, so creating blocked/Documents
  // fails.
  ASSERT_TRUE(Files::writeAtomically(root.path() + "/containers/blocked", "a file where a folder belongs"));
  std::string error;
  EXPECT_FALSE(Container::setCurrent("blocked", &error));
  EXPECT_NE(error.find("cannot create folder " + root.path() + "/containers/blocked/Documents"), std::string::npos)
      << error;
  // Switching back succeeds afterwards, so the later code runs in the usual container.
  EXPECT_TRUE(Container::setCurrent("com.zandorveth.Brookmesh", &error)) << error;
}

TEST(FilesTest, ReadWriteAndAtomicReplace) {
  testsupport::TempDeviceRoot root;
  std::string path = root.path() + "/data.bin";
  EXPECT_FALSE(Files::read(path).has_value());
  EXPECT_FALSE(Files::readText(root.path()).has_value());  // a folder is no file
  // The string is built with its length, so the NUL in the middle is kept, and readText returns
  // all three bytes.
  std::string content("a\0b", 3);
  ASSERT_TRUE(Files::writeAtomically(path, content, true));
  EXPECT_EQ(Files::readText(path), content);
  ASSERT_TRUE(Files::writeAtomically(path, "second"));
  EXPECT_EQ(Files::read(path), (platform::Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_TRUE(Files::exists(path));
  EXPECT_FALSE(Files::isDirectory(path));
  // A missing parent folder makes the write fail; it is not created.
  EXPECT_FALSE(Files::writeAtomically(root.path() + "/missing/x", "y"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.path())) entries++;
  EXPECT_EQ(entries, 2);  // containers/ and data.bin: no temporary files left
}

// Each flush reaches what stands at the path (a link is followed; a FIFO
// fails at once rather than blocking the open) and reports what is not
// there with errno.
TEST(FilesTest, SyncsFlushWhatIsThereAndReportWhatIsNot) {
  testsupport::TempDeviceRoot root;
  const std::string dir = root.path();
  ASSERT_TRUE(Files::writeAtomically(dir + "/file", "x"));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool file;
    bool folder;
    bool fileSystem;
  };
  // The empty name is the root folder itself; a link to it passes all three syncs. A FIFO fails
  // the file and folder syncs but its file system still syncs, and a dangling link or missing path
  // fails all three.
  const Case cases[] = {
      {"file", true, false, true},      {"", true, true, true},
      {"link", true, true, true},       {"fifo", false, false, true},
      {"dangling", false, false, false}, {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(Files::syncFile(path), c.file);
    EXPECT_EQ(Files::syncFolder(path), c.folder);
    EXPECT_EQ(Files::syncFileSystem(path), c.fileSystem);
  }
  // Cleared first, so ENOENT afterwards can only come from this call.
  errno = 0;
  EXPECT_FALSE(Files::syncFolder(dir + "/missing"));
  EXPECT_EQ(errno, ENOENT);
}

// A file put in place by someone else is read only when it is a regular file
// within the limit; anything else is refused at once with one reason.
TEST(FilesTest, ReadLocalTakesOnlyRegularFilesWithinTheLimit) {
  testsupport::TempDeviceRoot root;
  const std::string dir = root.path();
  ASSERT_TRUE(Files::writeAtomically(dir + "/small.json", "{}"));
  ASSERT_TRUE(Files::writeAtomically(dir + "/exact", std::string(16, 'x')));
  ASSERT_TRUE(Files::writeAtomically(dir + "/over", std::string(17, 'x')));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // The link leads to a device, not a regular file, so it is refused rather than read without end.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/small.json").c_str(), (dir + "/link").c_str()), 0);
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    bool missing;
    const char* refusal;
  };
  const Case cases[] = {
      {"small.json", "{}", false, ""},
      {"link", "{}", false, ""},  // a link to a regular file is that file
      {"exact", std::string(16, 'x'), false, ""},
      {"over", std::nullopt, false, "larger than 16 bytes"},
      {"fifo", std::nullopt, false, "not a regular file"},  // would block a plain open
      {"zero", std::nullopt, false, "not a regular file"},  // would never end
      {"containers", std::nullopt, false, "not a regular file"},
      {"absent", std::nullopt, true, "cannot open: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a limit of 16, the 16-byte file is read and the 17-byte one refused, so the limit is
    // inclusive.
    platform::LocalFile file = Files::readLocal(dir + "/" + c.name, 16);
    EXPECT_EQ(file.contents, c.contents);
    EXPECT_EQ(file.missing, c.missing);
    EXPECT_EQ(file.refusal, c.refusal);
  }
  // Without a limit argument, a device is still refused.
  EXPECT_EQ(Files::readLocal("/dev/zero").refusal, "not a regular file");
}

// Temporary files are private, hidden and named so that a sweep after a crash
// finds them; each call makes a new one.
TEST(FilesTest, TemporaryFilesArePrivateAndNamedForTheSweep) {
  testsupport::TempDeviceRoot root;
  std::string first;
  std::string second;
  int fd = Files::createTemporary(root.path(), "version", &first);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(Files::writeAll(fd, std::string("data")));
  ::close(fd);
  fd = Files::createTemporary(root.path(), "version", &second);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
  EXPECT_NE(first, second);
  const std::string prefix = root.path() + "/.version.tmp-";
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  // Six characters follow the prefix: the XXXXXX of the template, filled in differently for each
  // call.
  EXPECT_EQ(first.size(), prefix.size() + 6);
  EXPECT_EQ(Files::temporaryTemplate(root.path(), "version"), prefix + "XXXXXX");
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Files::readText(first), "data");

  std::string untouched = "unchanged";
  errno = 0;
  // On failure a negative value comes back, errno says why, and the output path is left as it was.
  EXPECT_LT(Files::createTemporary(root.path() + "/missing", "x", &untouched), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(untouched, "unchanged");
}

// Writing whole carries on over a pipe's capacity and reports a failed write
// with its errno; syncing tells a file from a folder and reports what is missing.
TEST(FilesTest, WriteAllAndSyncReportFailures) {
  testsupport::TempDeviceRoot root;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // 1 MiB is far more than a pipe's buffer holds, so writeAll must keep writing while the reader
  // thread drains the pipe; without the reader it would block.
  const std::string big(1 << 20, 'z');  // far beyond a pipe's buffer
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(Files::writeAll(pipeEnds[1], big.data(), big.size()));
  ::close(pipeEnds[1]);
  reader.join();
  ::close(pipeEnds[0]);
  EXPECT_EQ(received.size(), big.size());
  // The write end is already closed, yet writing nothing still succeeds.
  EXPECT_TRUE(Files::writeAll(pipeEnds[1], std::string()));  // nothing to write is no failure
  errno = 0;
  // One byte on the closed descriptor fails, with EBADF in errno.
  EXPECT_FALSE(Files::writeAll(pipeEnds[1], std::string("x")));
  EXPECT_EQ(errno, EBADF);

  const std::string file = root.path() + "/file";
  ASSERT_TRUE(Files::writeAtomically(file, "x"));
  struct Case {
    const char* name;
    bool (*sync)(const std::string&);
    std::string path;
    int error;  // 0: succeeds
  } cases[] = {
      {"a file", Files::syncFile, file, 0},
      {"a folder", Files::syncFolder, root.path(), 0},
      {"a missing file", Files::syncFile, root.path() + "/missing", ENOENT},
      {"a missing folder", Files::syncFolder, root.path() + "/missing", ENOENT},
      {"a file as a folder", Files::syncFolder, file, ENOTDIR},
  };
  // errno is cleared for each case so a value left by an earlier case cannot pass; the expected
  // value tells a missing path (ENOENT) from a file given as a folder (ENOTDIR).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.sync(c.path), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}
