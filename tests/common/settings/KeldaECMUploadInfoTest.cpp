/*
 * Checks that a CKeldaECMUploadInfo keeps the first non-empty title it is given, also when eight
 * threads set titles at once, and that a fresh object has empty strings and cleared flags.
 */
#include "common/settings/KeldaECMUploadInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KeldaECMUploadInfo, DocumentTitleIsSetOnce)
{
    const struct {
        std::vector<std::wstring> titles;
        std::wstring expected;
    } cases[] = {
        {{}, L""}, {{L"A", L"B"}, L"A"}, {{L"", L"B"}, L"B"}, {{L"", L""}, L""}, {{L"A", L"", L"C"}, L"A"},
    };
    for (const auto& c : cases) {
        CKeldaECMUploadInfo info;
        for (const auto& title : c.titles) {
            info.SetDocTitle(title);
        }
        EXPECT_EQ(info.GetDocTitle(), c.expected);
    }
}

TEST(KeldaECMUploadInfo, FirstTitleWinsAcrossThreads)
{
    CKeldaECMUploadInfo info;
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own element, so the vector needs no
    // lock and must not grow meanwhile.
    std::vector<std::wstring> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&info, &seen, i] {
            info.SetDocTitle(L"title " + std::to_wstring(i));
            // Some title has won by the time a thread's own SetDocTitle returns, so even this
            // early read must give the final winner.
            seen[i] = info.GetDocTitle();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::wstring winner = info.GetDocTitle();
    EXPECT_EQ(winner.rfind(L"title ", 0), 0u);
    for (const auto& title : seen) {
        EXPECT_EQ(title, winner);
    }
}

TEST(KeldaECMUploadInfo, Defaults)
{
    CKeldaECMUploadInfo info;
    EXPECT_TRUE(info.GetUser().empty());
    EXPECT_TRUE(info.GetRegfolUrl().empty());
    EXPECT_TRUE(info.GetAuthSettingUrl().empty());
    EXPECT_FALSE(info.IsMulti());
    EXPECT_FALSE(info.IsAvailableZipUpload());
}

} // namespace
