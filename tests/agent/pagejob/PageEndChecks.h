#pragma once

// What a page reads at the end of a transfer.

#include "tests/agent/support/PageSocket.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace tolv::test {

// The last state the page polled into end: a document whose
// "transferState" is finalState, every state seen on the way Ready,
// Transferring or that one.
inline void ReadFinalEnd(const std::string& last, const std::vector<std::string>& states,
                         const std::string& finalState, rapidjson::Document& end)
{
    end.Parse(last.c_str());
    ASSERT_TRUE(end.IsObject()) << last;
    EXPECT_EQ(PageSocket::TransferState(last), finalState) << last;
    for (const std::string& state : states)
        EXPECT_TRUE(state == "Ready" || state == "Transferring" || state == finalState) << state;
}

// The final state says that no retry follows ("stopRetrying" true) and lists
// the transfer's one file with that "fileState": the file's entry, or null
// (the failure added) when the state lists no one file.
inline const rapidjson::Value* TheOneFileGivenUp(const rapidjson::Document& end, const std::string& text,
                                                 const char* fileState)
{
    if (!end.HasMember("stopRetrying") || !end["stopRetrying"].IsBool()) {
        ADD_FAILURE() << "no \"stopRetrying\": " << text;
        return nullptr;
    }
    EXPECT_TRUE(end["stopRetrying"].GetBool()) << text;
    if (!end.HasMember("files") || !end["files"].IsArray() || end["files"].Size() != 1) {
        ADD_FAILURE() << "not one file: " << text;
        return nullptr;
    }
    const rapidjson::Value& file = end["files"][0];
    EXPECT_STREQ(file["fileState"].GetString(), fileState) << text;
    return &file;
}

} // namespace tolv::test
