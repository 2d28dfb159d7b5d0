// Which files of a page upload may have slice rows stored: all of them when
// the store held rows as the job began, else those the job wrote rows of and
// has not removed for good.
#include <gtest/gtest.h>

#include <string>

#include "agent/pagejob/StoredSliceFiles.h"

namespace {

TEST(StoredSliceFilesTest, AFileMayHoldRowsOnlyWhenTheStoreHadSomeOrTheJobWroteItsOwn)
{
    CStoredSliceFiles held;
    EXPECT_TRUE(held.MayHoldRows("u1")) << "before the job looked at the store";
    held.Begin(true);
    held.RemovedForGood("u1");
    EXPECT_TRUE(held.MayHoldRows("u1")) << "the store held rows of files the job cannot name";

    CStoredSliceFiles fresh;
    fresh.Begin(false);
    EXPECT_FALSE(fresh.MayHoldRows("u1"));
    fresh.Writing("u1");
    EXPECT_TRUE(fresh.MayHoldRows("u1"));
    EXPECT_FALSE(fresh.MayHoldRows("u2"));
    fresh.RemovedForGood("u1");
    EXPECT_FALSE(fresh.MayHoldRows("u1"));
    fresh.Writing("u1");
    EXPECT_TRUE(fresh.MayHoldRows("u1")) << "a row written after the removal";
}

} // namespace
