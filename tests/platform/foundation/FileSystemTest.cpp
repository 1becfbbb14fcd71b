/*
 * Runs the file helpers against real temporary folders: where the documents folder is placed, how
 * an atomic write replaces a file or fails, and how reading, copying and removing behave. Results
 * are confirmed by reading files back, checking mode bits and counting directory entries.
 */
#include "platform/foundation/FileSystem.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace foundation;

namespace {

std::string text(const std::string& path)
{
    auto bytes = readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

bool write(const std::string& path, const std::string& s) { return writeFileAtomically(path, s.data(), s.size()); }

} // namespace

TEST(FileSystem, DocumentsFolderFollowsXDGAndIsCreated)
{
    TempDir tmp;
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    std::string docs = documentsDirectory();
    EXPECT_EQ(docs, tmp / "vell-display/Documents");
    EXPECT_TRUE(std::filesystem::is_directory(docs));

    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", tmp.path().c_str(), 1);
    // With XDG_DATA_HOME gone the path is built from HOME, with .local/share in between.
    EXPECT_EQ(documentsDirectory(), tmp / ".local/share/vell-display/Documents");

    // An explicit folder overrides the one derived from HOME, and its missing parent is created
    // along with it.
    setDocumentsDirectory(tmp / "elsewhere/Docs");
    EXPECT_EQ(documentsDirectory(), tmp / "elsewhere/Docs");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "elsewhere/Docs"));
    setDocumentsDirectory("");
    EXPECT_EQ(documentsDirectory(), tmp / ".local/share/vell-display/Documents");
}

TEST(FileSystem, AtomicWriteReplacesWholeFileAndLeavesNoTemporary)
{
    TempDir tmp;
    const std::string path = tmp / "Defaults.plist";
    ASSERT_TRUE(write(path, "first version, rather long"));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(write(path, "second"));
    EXPECT_EQ(text(path), "second");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
    // One entry means only Defaults.plist is left; a forgotten temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);

    // A failed write (no such folder) leaves nothing behind and reports it.
    EXPECT_FALSE(write(tmp / "missing/Defaults.plist", "x"));
    // A folder in the way of the rename: the old entry stays, the temporary goes.
    std::filesystem::create_directory(tmp / "dir");
    std::filesystem::create_directory(tmp / "dir/inside");
    EXPECT_FALSE(write(tmp / "dir", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir"));
    // The two entries are Defaults.plist and dir. The iterator does not descend, so dir/inside is
    // not counted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2);
}

TEST(FileSystem, ExistsReadableAndCopy)
{
    TempDir tmp;
    const std::string a = tmp / "a", b = tmp / "b";
    EXPECT_FALSE(fileExists(a));
    EXPECT_FALSE(isReadableFile(a));
    EXPECT_FALSE(readFile(a));
    EXPECT_FALSE(isReadableFile(tmp.path()));  // a folder is no readable file
    EXPECT_FALSE(readFile(tmp.path()));
    ASSERT_TRUE(write(a, "seed"));
    EXPECT_TRUE(isReadableFile(a));
    EXPECT_TRUE(copyFile(a, b));
    EXPECT_EQ(text(b), "seed");
    // The source is changed first so that a refused copy can be told from one that went through: b
    // must still read "seed", not "new seed".
    ASSERT_TRUE(write(a, "new seed"));
    EXPECT_FALSE(copyFile(a, b));  // never over an existing file
    EXPECT_EQ(text(b), "seed");
    EXPECT_TRUE(removeFile(b));
    EXPECT_FALSE(fileExists(b));
    ASSERT_TRUE(write(a, ""));
    EXPECT_EQ(text(a), "");
}
