#include "engine/config/HostFileKey.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

using tolv::test::ReadWholeFile;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

constexpr auto kZeros = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;
constexpr const char* kKeyWord = "quietfern";

std::string EncryptForHostFile(const std::string& text)
{
    CEncryption encryption;
    EXPECT_TRUE(SetHostFileKey(encryption, kKeyWord));
    return encryption.StringEncryptBase64(encryption.AESStringEncrypt(text, kZeros));
}

std::string DecryptHostFile(const std::string& text)
{
    CEncryption encryption;
    EXPECT_TRUE(SetHostFileKey(encryption, kKeyWord));
    return encryption.AESStringDecrypt(encryption.StringDecryptBase64(text), kZeros);
}

class HostConfTest : public ::testing::Test {
protected:
    TempDir folder;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    std::string logRoot = CTolvLog::GetLogPath();
    CTolvagentConfig config;

    ~HostConfTest() override { CTolvLog::SetLogPath(logRoot); }

    std::string HostFile() const { return folder.file("agent/host.conf"); }

    // An empty key word leaves the member out.
    void WriteConfiguration(bool developerMode, const std::string& keyWord = kKeyWord)
    {
        boost::filesystem::create_directories(folder.file("agent"));
        std::string word = keyWord.empty() ? "" : R"(, "hostKeyWord": ")" + keyWord + "\"";
        WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.file("agent") +
                                                          R"(", "logPath": ")" + folder.file("log") +
                                                          R"(", "developerMode": )" +
                                                          (developerMode ? "true" : "false") + word + "}");
    }

    void Configure(bool developerMode, const std::string& keyWord = kKeyWord)
    {
        WriteConfiguration(developerMode, keyWord);
        config.ReadTolvagentConfigPath();
        ASSERT_TRUE(config.ParseTolvagentConfig());
    }

    std::string ErrorLog() const
    {
        std::string all;
        boost::filesystem::path logFolder(folder.file("log/TOLVANE"));
        boost::system::error_code error;
        if (!boost::filesystem::exists(logFolder, error))
            return all;
        for (const auto& entry : boost::filesystem::directory_iterator(logFolder))
            if (entry.path().string().find("_TOLVANE_ERROR.LOG") != std::string::npos)
                all += ReadWholeFile(entry.path().string());
        return all;
    }

    void FillAndSave()
    {
        config.SetOriginCallbackUrl(L"https://orig.example/cb");
        config.SetDestinationCallbackUrl(L"https://dest.example/cb");
        config.SetHost("https://cloud.example:8443");
        config.SetUniqueId("device-1");
    }
};

TEST_F(HostConfTest, MissingFileLeavesTheDeviceUnlinked)
{
    Configure(false);
    bool legacy = false;
    EXPECT_FALSE(config.LoadHostConf(legacy));
    EXPECT_FALSE(legacy);
    EXPECT_EQ(config.GetHost(), "");
    EXPECT_EQ(config.GetUniqueId(), "");
    EXPECT_FALSE(config.IsSsl());
}

TEST_F(HostConfTest, EncryptedFileRoundTripsInBothModes)
{
    Configure(false);
    FillAndSave();
    std::string stored = ReadWholeFile(HostFile());
    EXPECT_EQ(stored.find("cloud.example"), std::string::npos) << "stored in clear";
    EXPECT_FALSE(boost::filesystem::exists(HostFile() + ".bak"));

    for (bool developerMode : {false, true}) {
        CTolvagentConfig reader;
        WriteConfiguration(developerMode);
        ASSERT_TRUE(reader.Parse());
        EXPECT_EQ(reader.GetHost(), "https://cloud.example:8443");
        EXPECT_EQ(reader.GetUniqueId(), "device-1");
        EXPECT_FALSE(reader.IsSsl());
        EXPECT_EQ(reader.GetOriginCallbackUrl(), L"https://orig.example/cb");
        EXPECT_EQ(reader.GetDestinationCallbackUrl(), L"https://dest.example/cb");
    }

    // The word is part of the key: another word does not open the file.
    CTolvagentConfig otherWord;
    WriteConfiguration(false, "otherword");
    ASSERT_TRUE(otherWord.Parse());
    EXPECT_EQ(otherWord.GetHost(), "");
    EXPECT_EQ(otherWord.GetUniqueId(), "");
    EXPECT_EQ(ErrorLog().find(kKeyWord), std::string::npos) << "key word logged";
}

TEST_F(HostConfTest, WithoutKeyWordTheEncryptedFormIsNeitherReadNorWritten)
{
    Configure(false);
    FillAndSave();
    const std::string stored = ReadWholeFile(HostFile());
    ASSERT_FALSE(stored.empty());

    CTolvagentConfig reader;
    WriteConfiguration(false, "");
    reader.ReadTolvagentConfigPath();
    ASSERT_TRUE(reader.ParseTolvagentConfig());
    bool legacy = false;
    EXPECT_FALSE(reader.LoadHostConf(legacy));
    EXPECT_FALSE(legacy);
    EXPECT_EQ(reader.GetHost(), "");
    EXPECT_EQ(reader.GetUniqueId(), "");
    EXPECT_EQ(reader.GetOriginCallbackUrl(), L"");

    reader.SetHost("https://other.example");
    EXPECT_FALSE(reader.SaveHostConf());
    EXPECT_FALSE(reader.ClearHostFile(true));
    EXPECT_FALSE(reader.IsSave());
    EXPECT_EQ(ReadWholeFile(HostFile()), stored) << "the stored link was lost";
    EXPECT_FALSE(boost::filesystem::exists(HostFile() + ".bak"));
    EXPECT_NE(ErrorLog().find("hostKeyWord"), std::string::npos) << "refusal not logged";

    // The developer form needs no key.
    CTolvagentConfig developer;
    WriteConfiguration(true, "");
    developer.ReadTolvagentConfigPath();
    ASSERT_TRUE(developer.ParseTolvagentConfig());
    developer.SetHost("https://plain.example");
    CTolvagentConfig plainReader;
    ASSERT_TRUE(plainReader.Parse());
    EXPECT_EQ(plainReader.GetHost(), "https://plain.example");
}

TEST_F(HostConfTest, PlainFileIsTheDeveloperFormOnly)
{
    Configure(true);
    config.SetHost("https://cloud.example");
    EXPECT_EQ(ReadWholeFile(HostFile()), "{\n"
                                         "    \"host\": \"https://cloud.example\",\n"
                                         "    \"uniqueId\": \"\",\n"
                                         "    \"useSsl\": false,\n"
                                         "    \"origCallbackUrl\": \"\",\n"
                                         "    \"destCallbackUrl\": \"\"\n"
                                         "}");

    CTolvagentConfig outside;
    WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.file("agent") +
                                                      R"(", "logPath": ")" + folder.file("log") + R"("})");
    outside.ReadTolvagentConfigPath();
    ASSERT_TRUE(outside.ParseTolvagentConfig());
    bool legacy = false;
    EXPECT_FALSE(outside.LoadHostConf(legacy));
    EXPECT_EQ(outside.GetHost(), "");
    EXPECT_NE(ErrorLog().find("host.conf"), std::string::npos) << "ignored file not logged";

    CTolvagentConfig inside;
    Configure(true);
    EXPECT_TRUE(inside.Parse());
    EXPECT_EQ(inside.GetHost(), "https://cloud.example");
}

TEST_F(HostConfTest, SavedFileIsOwnerOnlyAndStaysSo)
{
    namespace fs = boost::filesystem;
    Configure(false);
    // Left by earlier runs with wider modes.
    WriteWholeFile(HostFile(), "old");
    fs::permissions(HostFile(), fs::perms(0644));
    WriteWholeFile(HostFile() + ".bak", "side");
    fs::permissions(HostFile() + ".bak", fs::perms(0777));
    const mode_t previousMask = ::umask(0); // no umask hides a wide mode
    FillAndSave();
    EXPECT_EQ(fs::status(HostFile()).permissions(), fs::perms(0600));
    ASSERT_TRUE(config.ClearHostFile(false));
    EXPECT_EQ(fs::status(HostFile()).permissions(), fs::perms(0600));
    ::umask(previousMask);
}

TEST_F(HostConfTest, DeeplyNestedFileFailsCleanly)
{
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string text = R"({"host": "https://h", "nested": )" + deep + "}";
    for (bool developerMode : {true, false}) {
        CTolvagentConfig reader;
        Configure(developerMode);
        WriteWholeFile(HostFile(), developerMode ? text : EncryptForHostFile(text));
        bool legacy = false;
        reader.ReadTolvagentConfigPath();
        ASSERT_TRUE(reader.ParseTolvagentConfig());
        reader.LoadHostConf(legacy);
        EXPECT_EQ(reader.GetHost(), "") << developerMode;
        EXPECT_FALSE(legacy);
    }
}

TEST_F(HostConfTest, JsonWithoutUniqueIdLoadsEmpty)
{
    Configure(true);
    WriteWholeFile(HostFile(), R"({"host": "https://h", "useSsl": true})");
    bool legacy = false;
    EXPECT_TRUE(config.LoadHostConf(legacy));
    EXPECT_EQ(config.GetHost(), "https://h");
    EXPECT_EQ(config.GetUniqueId(), "");
    EXPECT_TRUE(config.IsSsl());
}

TEST_F(HostConfTest, LegacyFormIsReadAndRewritten)
{
    struct Case {
        const char* text;
        const char* host;
        bool ssl;
        bool rewritten;
    } cases[] = {
        {"https://cloud.example|true", "https://cloud.example", true, true},
        {"https://cloud.example|TRUE", "https://cloud.example", false, true},
        {"http://cloud.example\n", "http://cloud.example", false, true},
        {"cloud.example|true", "", true, false},
    };
    for (const Case& c : cases) {
        Configure(false);
        CTolvagentConfig reader;
        WriteWholeFile(HostFile(), EncryptForHostFile(c.text));
        ASSERT_TRUE(reader.Parse()) << c.text;
        EXPECT_EQ(reader.GetHost(), c.host) << c.text;
        EXPECT_EQ(reader.IsSsl(), c.ssl) << c.text;

        rapidjson::Document rewritten;
        std::string plain = DecryptHostFile(ReadWholeFile(HostFile()));
        rewritten.Parse(plain.c_str());
        EXPECT_EQ(!rewritten.HasParseError() && rewritten.IsObject(), c.rewritten) << c.text;
        if (c.rewritten) {
            EXPECT_EQ(std::string(rewritten["host"].GetString()), c.host);
            EXPECT_EQ(rewritten["useSsl"].GetBool(), c.ssl);
        }
    }
    EXPECT_NE(ErrorLog().find("device not linked"), std::string::npos) << "unreadable legacy file not logged";
}

TEST_F(HostConfTest, FileFromAnotherMachineIsNotTakenSilently)
{
    Configure(false);
    CEncryption other; // all-zero key: not this machine's
    WriteWholeFile(HostFile(),
                   other.StringEncryptBase64(other.AESStringEncrypt(R"({"host":"https://h"})", kZeros)));
    bool legacy = false;
    EXPECT_TRUE(config.LoadHostConf(legacy));
    EXPECT_FALSE(legacy);
    EXPECT_EQ(config.GetHost(), "");
    EXPECT_NE(ErrorLog().find("device not linked"), std::string::npos);
}

TEST_F(HostConfTest, SetHostRefusesLocalAddressesAndUnchangedValues)
{
    Configure(true);
    for (const char* host : {"http://localhost:5033", "https://127.0.0.1", "wss://my.localhost.example"}) {
        config.SetHost(host);
        EXPECT_EQ(config.GetHost(), "") << host;
        EXPECT_FALSE(boost::filesystem::exists(HostFile())) << host;
    }
    config.SetHost("https://cloud.example");
    ASSERT_TRUE(boost::filesystem::exists(HostFile()));
    boost::filesystem::remove(HostFile());
    config.SetHost("https://cloud.example");
    config.SetUniqueId("");
    EXPECT_FALSE(boost::filesystem::exists(HostFile())) << "unchanged values were written";
}

TEST_F(HostConfTest, ClearKeepsHostAndTlsSwitch)
{
    Configure(true);
    WriteWholeFile(HostFile(), R"({"host": "https://h", "uniqueId": "u", "useSsl": true,
        "origCallbackUrl": "https://o", "destCallbackUrl": "https://d"})");
    ASSERT_TRUE(config.Parse());
    EXPECT_TRUE(config.ClearHostFile(false));

    CTolvagentConfig reader;
    ASSERT_TRUE(reader.Parse());
    EXPECT_EQ(reader.GetHost(), "https://h");
    EXPECT_TRUE(reader.IsSsl());
    EXPECT_EQ(reader.GetUniqueId(), "");
    EXPECT_EQ(reader.GetOriginCallbackUrl(), L"");
    EXPECT_EQ(reader.GetDestinationCallbackUrl(), L"");

    EXPECT_TRUE(config.ClearHostFile(true));
    CTolvagentConfig cleared;
    ASSERT_TRUE(cleared.Parse());
    EXPECT_EQ(cleared.GetHost(), "");
}

TEST_F(HostConfTest, FailedSaveLowersTheFlagAndKeepsTheOldFile)
{
    Configure(true);
    config.SetHost("https://first");
    // A folder in the way of the side file makes the write fail.
    boost::filesystem::create_directories(HostFile() + ".bak");
    config.SetHost("https://second");
    EXPECT_EQ(config.GetHost(), "https://second");
    EXPECT_FALSE(config.IsSave());
    EXPECT_NE(ReadWholeFile(HostFile()).find("https://first"), std::string::npos);
}

TEST_F(HostConfTest, TempIdLivesInMemoryOnly)
{
    Configure(true);
    config.SetTempId("temp-7");
    EXPECT_EQ(config.GetTempId(), "temp-7");
    EXPECT_FALSE(boost::filesystem::exists(HostFile()));
}

} // namespace
