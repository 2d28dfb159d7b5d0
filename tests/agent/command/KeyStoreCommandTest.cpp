// The key-store commands against a real key-store file.
#include "agent/command/KeyStoreResults.h"

#include "agent/keystore/LocalKeyDBManager.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tolv::test {
namespace {

class KeyStoreCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLocalKeyDBManager::Instance()->SetSqlitePath(folder.path());
        ASSERT_TRUE(CLocalKeyDBManager::Instance()->CreateLocalKeyTable());
    }
    void TearDown() override { CLocalKeyDBManager::FreeInstance(); }

    static std::string Run(const std::string& action, const std::string& parameters)
    {
        WDocument document;
        EXPECT_TRUE(ParseJson(document, Utf8ToWide(parameters))) << parameters;
        if (action == "insertKey")
            return keystorecommand::InsertKey(document);
        if (action == "removeKey")
            return keystorecommand::RemoveKey(document);
        return keystorecommand::GetKey(document);
    }

    TempDir folder;
};

TEST_F(KeyStoreCommandTest, CommandsInOrder)
{
    const struct {
        const char* action;
        const char* parameters;
        const char* result;
    } steps[] = {
        {"insertKey", R"({"name":"","info":""})", R"({"value":false,"errorMessage":"not exist name"})"},
        {"insertKey", R"({"info":"v"})", R"({"value":false,"errorMessage":"not exist name"})"},
        {"insertKey", R"({"name":"token"})", R"({"value":false,"errorMessage":"not exist info"})"},
        {"getKey", R"({"name":"token"})", R"({"value":false,"errorMessage":"not found name"})"},
        {"insertKey", R"({"name":"token","info":"first"})", R"({"value":true})"},
        {"insertKey", R"({"name":"token","info":"zweite Stufe \u00fc \"q\""})", R"({"value":true})"},
        {"getKey", R"({"name":"token"})", R"({"value":true,"info":"zweite Stufe ü \"q\""})"},
        // An empty value leaves the stored one alone.
        {"insertKey", R"({"name":"token","info":""})", R"({"value":false,"errorMessage":"not exist info"})"},
        {"getKey", R"({"name":"token"})", R"({"value":true,"info":"zweite Stufe ü \"q\""})"},
        // Names are whole and case-sensitive; a name written as a number
        // reads as its text.
        {"getKey", R"({"name":"Token"})", R"({"value":false,"errorMessage":"not found name"})"},
        {"insertKey", R"({"name":42,"info":"n"})", R"({"value":true})"},
        {"getKey", R"({"name":"42"})", R"({"value":true,"info":"n"})"},
        {"getKey", R"({"name":""})", R"({"value":false,"errorMessage":"not exist name"})"},
        {"getKey", "[1]", R"({"value":false,"errorMessage":"not exist name"})"},
        {"removeKey", R"({"name":"never"})", R"({"value":true})"},
        {"removeKey", R"({})", R"({"value":false,"errorMessage":"not exist name"})"},
        {"removeKey", R"({"name":"token"})", R"({"value":true})"},
        {"getKey", R"({"name":"token"})", R"({"value":false,"errorMessage":"not found name"})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " " + step.parameters);
        EXPECT_EQ(Run(step.action, step.parameters), step.result);
    }
}

TEST_F(KeyStoreCommandTest, StoreThatFailsIsTold)
{
    ASSERT_EQ(Run("insertKey", R"({"name":"kept","info":"v"})"), R"({"value":true})");
    CLocalKeyDBManager::Instance()->CloseLocalKeyTable();
    EXPECT_EQ(Run("insertKey", R"({"name":"kept","info":"w"})"),
              R"({"value":false,"errorMessage":"insert db error"})");
    EXPECT_EQ(Run("removeKey", R"({"name":"kept"})"), R"({"value":false,"errorMessage":"delete db error"})");
    EXPECT_EQ(Run("getKey", R"({"name":"kept"})"), R"({"value":false,"errorMessage":"not found name"})");
    EXPECT_EQ(Run("insertKey", R"({"name":"","info":"w"})"),
              R"({"value":false,"errorMessage":"not exist name"})");

    // The value survives a new connection to the same file.
    ASSERT_TRUE(CLocalKeyDBManager::Instance()->CreateLocalKeyTable());
    EXPECT_EQ(Run("getKey", R"({"name":"kept"})"), R"({"value":true,"info":"v"})");
}

} // namespace
} // namespace tolv::test
