#pragma once

// What a page reads at the end of a transfer the agent gave up on.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace tolv::test {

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
