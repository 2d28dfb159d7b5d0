// The copies an encrypt chain's stages make ahead: empty files in the folder
// the chain asks for, named as the chain names its copies, and none left
// behind once the folder changes or the stages end.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <boost/filesystem.hpp>

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"
#include "engine/upload/EncryptStages.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace tolv::test;

std::set<std::string> FilesIn(const TempDir& folder)
{
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder.path()))
        names.insert(entry.path().string());
    return names;
}

// Asks until a copy made ahead in folder is handed out.
CEncryptStages::MadeCopy TakeMade(CEncryptStages& stages, const TempDir& folder,
                                  const std::wstring& extension)
{
    CEncryptStages::MadeCopy made;
    WaitUntil([&] {
        made = stages.TakeCopy(folder.wpath(), extension);
        return made.file != nullptr;
    });
    return made;
}

TEST(EncryptStagesTest, CopiesMadeAheadAreEmptyInTheFolderAskedForAndTheOthersGo)
{
    TempDir first;
    TempDir second;
    std::string taken;
    {
        CEncryptStages stages;
        ASSERT_TRUE(stages.Running());
        const CEncryptStages::MadeCopy made = TakeMade(stages, first, L".bin");
        ASSERT_TRUE(made.file);
        EXPECT_TRUE(made.file->IsOpen());
        taken = WideToUtf8(made.path);
        EXPECT_EQ(boost::filesystem::path(taken).parent_path(), boost::filesystem::path(first.path()));
        EXPECT_EQ(boost::filesystem::path(taken).extension(), ".bin");
        EXPECT_EQ(boost::filesystem::file_size(taken), 0u);
        // Another stream's folder: those made for the first go, the taken one stays.
        const CEncryptStages::MadeCopy other = TakeMade(stages, second, L"");
        ASSERT_TRUE(other.file);
        EXPECT_EQ(boost::filesystem::path(WideToUtf8(other.path)).parent_path(),
                  boost::filesystem::path(second.path()));
        EXPECT_TRUE(WaitUntil([&] { return FilesIn(first) == std::set<std::string>{taken}; }));
    }
    // Ended, the stages leave only the copies handed out.
    EXPECT_EQ(FilesIn(first), std::set<std::string>{taken});
    EXPECT_EQ(FilesIn(second).size(), 1u);
}

} // namespace
