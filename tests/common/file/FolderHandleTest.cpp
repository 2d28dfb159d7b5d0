// The folder handle against links planted in real folders: every operation
// beneath the folder refuses them at any step and changes nothing outside;
// the same with the kernel's openat2 taken away (a seccomp filter answering
// ENOSYS in a child process), where the handle walks the steps itself; and
// a handle of another local user acts with that user's rights.
#include "common/file/FolderHandle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// A folder with links planted in it: "out" to a folder outside, "file" to a
// file outside, "dangling" to a name outside that does not exist.
class PlantedFolder {
public:
    PlantedFolder()
    {
        fs::create_directories(inside.file("sub"));
        WriteWholeFile(outside.file("victim"), "outside");
        fs::create_symlink(outside.path(), inside.file("out"));
        fs::create_symlink(outside.file("victim"), inside.file("file"));
        fs::create_symlink(outside.file("created"), inside.file("dangling"));
        fs::create_symlink(outside.path(), inside.file("sub/out"));
    }

    // Nothing outside changed.
    void ExpectOutsideUntouched(const std::string& label) const
    {
        std::size_t entries = 0;
        for (fs::directory_iterator it(outside.path()), end; it != end; ++it)
            ++entries;
        EXPECT_EQ(entries, 1u) << label;
        EXPECT_EQ(ReadWholeFile(outside.file("victim")), "outside") << label;
    }

    TempDir inside;
    TempDir outside;
};

struct RefusedCase {
    const char* label;
    std::function<bool(const CFolderHandle&)> operation;
    int error;
};

std::vector<RefusedCase> RefusedCases()
{
    auto open = [](const char* name, int flags) {
        return [name, flags](const CFolderHandle& folder) {
            CTolvaneFile file;
            const bool opened = folder.OpenFile(name, flags, file);
            file.Close();
            return opened;
        };
    };
    return {
        {"create through a dangling link", open("dangling", O_RDWR | O_CREAT), ELOOP},
        {"create beneath a folder link", open("out/x", O_RDWR | O_CREAT), ELOOP},
        {"create beneath a deeper folder link", open("sub/out/x", O_RDWR | O_CREAT), ELOOP},
        {"overwrite through a file link", open("file", O_WRONLY | O_TRUNC), ELOOP},
        {"read through a file link", open("file", O_RDONLY), ELOOP},
        {"climb out", open("../x", O_RDWR | O_CREAT), EXDEV},
        {"climb out from below", open("sub/../../x", O_RDWR | O_CREAT), EXDEV},
        {"absolute name", open("/tmp/x", O_RDWR | O_CREAT), EXDEV},
        {"folders made through a link", [](const CFolderHandle& f) { return f.MakeFolders("out/a/b"); },
         ELOOP},
        {"folder opened through a link", [](const CFolderHandle& f) { return f.OpenFolder("out").IsOpen(); },
         ELOOP},
        {"one folder made beneath a link",
         [](const CFolderHandle& f) { return f.MakeFolder("out/new", 0700); }, ELOOP},
        {"rename into a folder link", [](const CFolderHandle& f) { return f.Rename("sub", "out/moved"); },
         ELOOP},
        {"rename from beneath a link", [](const CFolderHandle& f) { return f.Rename("out/victim", "taken"); },
         ELOOP},
        {"move into a folder link",
         [](const CFolderHandle& f) { return f.MoveIn(f.Path() + "/sub", "out/moved"); }, ELOOP},
        {"remove beneath a link", [](const CFolderHandle& f) { return f.Remove("out/victim"); }, ELOOP},
        {"exchange with a name beneath a link",
         [](const CFolderHandle& f) { return f.Exchange("sub", "out/victim"); }, ELOOP},
        {"a file named beneath a folder link",
         [](const CFolderHandle& f) {
             CTolvaneFile own;
             if (!f.OpenFile("own", O_RDONLY | O_CREAT, own))
                 return true;
             const bool linked = f.Link(own, "out/named");
             own.Close();
             return linked;
         },
         ELOOP},
        {"list through a link",
         [](const CFolderHandle& f) {
             std::vector<std::string> names;
             return f.List("out", names);
         },
         ELOOP},
    };
}

// Runs every refused case on a fresh planted folder; true when all held.
void ExpectAllRefused()
{
    for (const RefusedCase& c : RefusedCases()) {
        PlantedFolder planted;
        const CFolderHandle folder = CFolderHandle::Open(planted.inside.path());
        ASSERT_TRUE(folder.IsOpen());
        errno = 0;
        EXPECT_FALSE(c.operation(folder)) << c.label;
        EXPECT_EQ(errno, c.error) << c.label;
        planted.ExpectOutsideUntouched(c.label);
    }
}

// Links themselves are entries of the folder: renamed or moved over and
// removed, never followed.
void ExpectLinksHandledAsEntries()
{
    PlantedFolder planted;
    const CFolderHandle folder = CFolderHandle::Open(planted.inside.path());
    CTolvaneFile file;
    ASSERT_TRUE(folder.OpenFile("sub/new", O_WRONLY | O_CREAT | O_EXCL, file));
    ASSERT_EQ(file.Write(std::string("new")), true);
    file.Close();
    EXPECT_TRUE(folder.Rename("sub/new", "file")) << "the link at the new name is replaced";
    EXPECT_EQ(ReadWholeFile(planted.inside.file("file")), "new");
    // A path from elsewhere takes a name beneath the same way.
    TempDir elsewhere;
    WriteWholeFile(elsewhere.file("came"), "came");
    fs::create_symlink(planted.outside.file("created"), planted.inside.file("dangling-moved"));
    EXPECT_TRUE(folder.MoveIn(elsewhere.file("came"), "dangling-moved"));
    EXPECT_EQ(ReadWholeFile(planted.inside.file("dangling-moved")), "came");
    EXPECT_TRUE(folder.Remove("dangling"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted.inside.file("dangling"))));
    struct stat status {};
    ASSERT_TRUE(folder.Status("out", status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_TRUE(folder.MakeFolders("a/b/c"));
    EXPECT_TRUE(fs::is_directory(planted.inside.file("a/b/c")));
    // A folder beneath opens as a file as well, read-only, whatever mode is
    // given for files made.
    ASSERT_TRUE(folder.OpenFile("a/b", O_RDONLY | O_DIRECTORY, file)) << errno;
    file.Close();
    // One new folder takes a free name only: a link there stays, unfollowed.
    EXPECT_TRUE(folder.MakeFolder("a/fresh", 0700));
    EXPECT_FALSE(folder.MakeFolder("a/fresh", 0700));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(folder.MakeFolder("out", 0700));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(folder.Remove("a/fresh"));
    std::vector<std::string> names;
    ASSERT_TRUE(folder.List("a", names));
    EXPECT_EQ(names, std::vector<std::string>{"b"});
    EXPECT_TRUE(folder.Exists("a/b"));
    EXPECT_FALSE(folder.Exists("a/nothing"));
    EXPECT_EQ(errno, 0);
    // An exchange swaps the entries themselves: the link moves, unfollowed.
    ASSERT_TRUE(folder.OpenFile("swap", O_WRONLY | O_CREAT | O_EXCL, file));
    ASSERT_EQ(file.Write(std::string("swap")), true);
    file.Close();
    EXPECT_TRUE(folder.Exchange("swap", "sub/out"));
    EXPECT_EQ(ReadWholeFile(planted.inside.file("sub/out")), "swap");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted.inside.file("swap"))));
    // An open file takes a new name only: a link or a file at the name stays
    // as it is, the link unfollowed, and a free name is the same file.
    fs::create_symlink(planted.outside.file("created"), planted.inside.file("dangling-too"));
    ASSERT_TRUE(folder.OpenFile("held", O_RDONLY | O_CREAT | O_EXCL, file));
    errno = 0;
    EXPECT_FALSE(folder.Link(file, "dangling-too"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted.inside.file("dangling-too"))));
    EXPECT_FALSE(folder.Link(file, "file"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(planted.inside.file("file")), "new");
    ASSERT_TRUE(folder.Link(file, "sub/also-held"));
    struct stat held {
    }, also{};
    ASSERT_EQ(::fstat(file.Descriptor(), &held), 0);
    ASSERT_EQ(::stat(planted.inside.file("sub/also-held").c_str(), &also), 0);
    EXPECT_EQ(held.st_ino, also.st_ino);
    EXPECT_EQ(held.st_nlink, 2u);
    file.Close();
    planted.ExpectOutsideUntouched("entries");
}

// Runs the checks in a child whose openat2 answers ENOSYS, as on a kernel
// without it; the child's failures fail the test.
void InChildWithoutOpenat2(const std::function<void()>& checks)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(3);
        if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS)
            ::_exit(4);
        checks();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a check failed in the child; 3, 4: no filter";
}

} // namespace

TEST(FolderHandleTest, LinksPlantedInsideAreRefusedAndNothingOutsideChanges)
{
    ExpectAllRefused();
}

TEST(FolderHandleTest, LinksAreEntriesOfTheFolderThemselves)
{
    ExpectLinksHandledAsEntries();
}

TEST(FolderHandleTest, WithoutOpenat2TheStepsAreWalkedWithTheSameRefusals)
{
    InChildWithoutOpenat2([] {
        ExpectAllRefused();
        ExpectLinksHandledAsEntries();
    });
}

TEST(FolderHandleTest, RelativeNamesLieStrictlyBelow)
{
    struct Case {
        const char* folder;
        const char* path;
        bool below;
        const char* relative;
    } cases[] = {
        {"/a/b", "/a/b/c", true, "c"},
        {"/a/b/", "/a//b/./c/d", true, "c/d"},
        {"/a/b", "/a/b", false, ""},
        {"/a/b", "/a/bc/d", false, ""},
        {"/a/b", "/a/b/../c", false, ""},
        {"/a/b", "b/c", false, ""},
        {"/", "/x", true, "x"},
        {"/", "/", false, ""},
        {"/a/b/", "/a/b/c/d", true, "c/d"},
        {"/a/b", "/a/b/..c", true, "..c"},
    };
    for (const Case& c : cases) {
        std::string relative;
        EXPECT_EQ(CFolderHandle::RelativeName(c.folder, c.path, relative), c.below)
            << c.folder << " " << c.path;
        if (c.below) {
            EXPECT_EQ(relative, c.relative) << c.path;
        }
    }
}

TEST(FolderHandleTest, AHandleOfAnotherUserActsWithThatUsersRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir root;
    tolv::test::MakeReachableForOthers(root.path());
    fs::create_directories(root.file("closed"));
    ::chmod(root.file("closed").c_str(), 0700);
    fs::create_directories(root.file("open"));
    ::chmod(root.file("open").c_str(), 0777);
    WriteWholeFile(root.file("secret"), "secret");
    ::chmod(root.file("secret").c_str(), 0600);
    const std::optional<LocalUser> nobody = LookUpLocalUser(65534);
    ASSERT_TRUE(nobody);

    const CFolderHandle folder = CFolderHandle::Open(root.path(), nobody);
    ASSERT_TRUE(folder.IsOpen());
    CTolvaneFile file;
    EXPECT_FALSE(folder.OpenFile("secret", O_RDONLY, file));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(folder.OpenFile("closed/new", O_WRONLY | O_CREAT, file));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(fs::exists(root.file("closed/new")));
    EXPECT_FALSE(folder.MakeFolders("closed/a"));
    EXPECT_FALSE(CFolderHandle::OpenOrMake(root.file("closed/made"), nobody).IsOpen());
    EXPECT_FALSE(fs::exists(root.file("closed/made")));

    ASSERT_TRUE(folder.OpenFile("open/new", O_WRONLY | O_CREAT, file));
    EXPECT_FALSE(folder.Link(file, "closed/named"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(folder.Link(file, "open/named"));
    file.Close();
    ASSERT_TRUE(folder.MakeFolders("open/made"));
    struct stat status {};
    ASSERT_EQ(::stat(root.file("open/new").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    ASSERT_EQ(::stat(root.file("open/made").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);

    // The process keeps its own rights outside the handle's operations.
    const CFolderHandle own = CFolderHandle::Open(root.path());
    ASSERT_TRUE(own.OpenFile("secret", O_RDONLY, file));
    file.Close();
}
