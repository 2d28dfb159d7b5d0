// Acting with another local user's file rights on one thread: the kernel
// checks that thread as the user, what it creates belongs to the user, the
// other threads keep the process's rights, and the thread gets its own
// identity back (and lends it for the process's own files meanwhile).
#include "common/system/LocalUser.h"
#include "common/system/ScopedFileUser.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

constexpr uid_t kNobody = 65534;

// Tries a real open, because the kernel checks that against the identity the thread currently acts
// with, while access(2) would check the real user id. False covers every failure, a missing file
// included.
bool CanRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A failed stat gives uid_t(-1), an id no file carries, so a missing file cannot pass for one
// owned by kNobody.
uid_t OwnerOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

class FileUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here, like the fatal assertion below, keeps the test body from running, so the
        // tests may dereference nobody without checking it.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        // The other user must be able to reach the folder and create in it, while mode 0600 on the
        // file leaves reading it to root. Without the first, a refused open would not show that
        // the file's own mode was the cause.
        tolv::test::MakeReachableForOthers(folder.path());
        ::chmod(folder.path().c_str(), 0777);
        WriteWholeFile(folder.file("secret"), "secret");
        ::chmod(folder.file("secret").c_str(), 0600);
        nobody = LookUpLocalUser(kNobody);
        ASSERT_TRUE(nobody);
    }

    TempDir folder;
    std::optional<LocalUser> nobody;
};

TEST_F(FileUserTest, OneThreadActsAsTheUserWhileTheOthersKeepTheProcesssRights)
{
    std::mutex mutex;
    std::condition_variable changed;
    // Goes 0, 1, 2 under the mutex: 1 lets the other thread read, 2 reports that it has.
    int stage = 0;
    bool otherCouldRead = false;
    // Started before the switch, as a Linux thread inherits the credentials of the thread that
    // creates it.
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stage == 1; });
        otherCouldRead = CanRead(folder.file("secret"));
        stage = 2;
        changed.notify_all();
    });
    {
        CScopedFileUser asNobody(nobody);
        EXPECT_TRUE(asNobody.Ok());
        EXPECT_FALSE(CanRead(folder.file("secret")));
        const int created = ::open(folder.file("made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(created, 0);
        if (created >= 0)
            ::close(created);
        {
            CScopedProcessFiles own;
            EXPECT_TRUE(CanRead(folder.file("secret"))) << "the process's files are lent back";
        }
        EXPECT_FALSE(CanRead(folder.file("secret"))) << "and the user's rights return";
        // asNobody is still alive during this wait, so the other thread's read falls within the
        // time this thread acts as the user.
        std::unique_lock<std::mutex> lock(mutex);
        stage = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return stage == 2; });
    }
    other.join();
    EXPECT_TRUE(otherCouldRead);
    EXPECT_EQ(OwnerOf(folder.file("made")), kNobody);
    EXPECT_TRUE(CanRead(folder.file("secret"))) << "the thread has its rights back";
}

TEST_F(FileUserTest, RootAndTheProcesssOwnUserChangeNothing)
{
    // SetUp skips unless the effective id is 0, so both entries are 0 in a run that gets here.
    for (const uid_t uid : {static_cast<uid_t>(0), ::geteuid()}) {
        const std::optional<LocalUser> user = LookUpLocalUser(uid);
        ASSERT_TRUE(user);
        EXPECT_TRUE(user->ActsAsProcess());
        CScopedFileUser same(user);
        EXPECT_TRUE(same.Ok());
        EXPECT_TRUE(CanRead(folder.file("secret")));
    }
    CScopedFileUser none(nullptr);
    EXPECT_TRUE(none.Ok());
    EXPECT_FALSE(nobody->ActsAsProcess());
}

TEST_F(FileUserTest, AUserIdWithoutAnAccountIsNoLocalUser)
{
    EXPECT_FALSE(LookUpLocalUser(2147480000u));
    const std::optional<LocalUser> root = LookUpLocalUser(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->gid, 0u);
    EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), 0u), root->groups.end());
}

} // namespace
