#include "common/constants/ErrorCodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/util/TextConversion.h"

namespace {

// The numbers and texts pages, peers and stored records carry: fixed.
TEST(ErrorCodesTest, CodesKeepTheirNumbersAndTexts)
{
    const std::pair<ErrorType, const wchar_t*> types[] = {
        {ErrorType::Curl, L"Curl"},
        {ErrorType::GetServerInfo, L"GetServerInfo"},
        {ErrorType::GetFileInfo, L"GetFileInfo"},
        {ErrorType::AttachFile, L"AttachFile"},
        {ErrorType::AttachFileCompleted, L"AttachFileCompleted"},
        {ErrorType::GetFileSlice, L"GetFileSlice"},
        {ErrorType::DownloadFileInfo, L"DownloadFileInfo"},
        {ErrorType::Custom, L"Custom"},
        {ErrorType::Runtime, L"Runtime"},
        {ErrorType::License, L"License"},
        {ErrorType::FileAccess, L"FileAccess"},
        {ErrorType::VerifyKey, L"VerifyKey"},
        {ErrorType::Nas, L"Nas"},
    };
    for (const auto& [type, name] : types)
        EXPECT_EQ(std::wstring(ErrorTypeName(type)), name);
    EXPECT_EQ(ServerCodeStatus(ErrorType::GetServerInfo, 7), 30007);
    EXPECT_EQ(ServerCodeStatus(ErrorType::GetFileInfo, 7), 40007);
    EXPECT_EQ(ServerCodeStatus(ErrorType::AttachFile, 7), 50007);
    EXPECT_EQ(ServerCodeStatus(ErrorType::AttachFileCompleted, 7), 60007);
    EXPECT_EQ(ServerCodeStatus(ErrorType::VerifyKey, 7), 80007);
    EXPECT_EQ(ServerCodeStatus(ErrorType::Nas, 7), 90007);

    const std::pair<FileAccessCode, std::int32_t> access[] = {
        {FileAccessCode::Open, 20001},           {FileAccessCode::MakeFolder, 20002},
        {FileAccessCode::Read, 20003},           {FileAccessCode::Write, 20004},
        {FileAccessCode::Rename, 20005},         {FileAccessCode::RelaySliceMissing, 20006},
        {FileAccessCode::DocumentFolder, 20007},
    };
    for (const auto& [code, number] : access)
        EXPECT_EQ(StatusCode(code), number);
    EXPECT_EQ(std::size(kFileAccessCodes), std::size(access));

    struct Failure {
        AgentFailure code;
        std::int32_t number;
        ErrorType type;
        const wchar_t* message;
    };
    const Failure failures[] = {
        {AgentFailure::TransferThread, 10001, ErrorType::Runtime, L"Failed to create file transfer thread."},
        {AgentFailure::StatusThread, 10002, ErrorType::Runtime, L"Failed to create status check thread."},
        {AgentFailure::ScheduleThread, 10003, ErrorType::Runtime, L"Failed to create schedule thread."},
        {AgentFailure::FileWriteThread, 10004, ErrorType::Runtime, L"Failed to create file write thread."},
        {AgentFailure::DecryptThread, 10005, ErrorType::Runtime, L"Failed to create file decrypt thread."},
        {AgentFailure::FileInfoThread, 10009, ErrorType::Runtime, L"Failed to create fileinfo thread."},
        {AgentFailure::FileSlice, 100010, ErrorType::Runtime, L"Failed to create file slice."},
        {AgentFailure::SliceInfo, 100011, ErrorType::Runtime, L"Failed to receive file slice info."},
        {AgentFailure::DownloadActionThread, 100012, ErrorType::Runtime,
         L"Failed to create download action thread."},
        {AgentFailure::MaxFileCount, 100013, ErrorType::License, L"Max file count error."},
        {AgentFailure::MaxTotalFileSize, 100014, ErrorType::License, L"Max total file size error."},
        {AgentFailure::SessionManagerThread, 100015, ErrorType::Runtime,
         L"Failed to create session manager thread."},
        {AgentFailure::RegistrationDigest, 40013, ErrorType::Runtime,
         L"Failed to generate file integrity data."},
        {AgentFailure::SliceDigest, 50013, ErrorType::Runtime, L"Failed to generate file integrity data."},
        {AgentFailure::CompletionDigest, 60013, ErrorType::Runtime,
         L"Failed to generate file integrity data."},
    };
    for (const Failure& f : failures) {
        EXPECT_EQ(StatusCode(f.code), f.number);
        EXPECT_EQ(AgentFailureEntry(f.code).code, f.code) << f.number << " has no row";
        EXPECT_EQ(AgentFailureEntry(f.code).type, f.type) << f.number;
        EXPECT_EQ(std::wstring(AgentFailureMessage(f.code)), f.message);
    }
    EXPECT_EQ(std::size(kAgentFailures), std::size(failures));

    const std::pair<ReceiverCode, const wchar_t*> receiver[] = {
        {ReceiverCode::Success, L"0000"},        {ReceiverCode::FolderMissing, L"0001"},
        {ReceiverCode::WriteFailed, L"0002"},    {ReceiverCode::SizeDiffers, L"0002"},
        {ReceiverCode::DigestDiffers, L"0003"},  {ReceiverCode::MergeSplitFailed, L"0011"},
        {ReceiverCode::FolderNotMade, L"1001"},  {ReceiverCode::NoSaveName, L"1002"},
        {ReceiverCode::DecryptFailed, L"0004"},  {ReceiverCode::NewKeyPair, L"0011"},
        {ReceiverCode::NoKeyPair, L"0012"},      {ReceiverCode::NoMetaKey, L"0001"},
        {ReceiverCode::NoVerifyKeyUrl, L"0002"}, {ReceiverCode::NoOwnVerifyKey, L"0003"},
        {ReceiverCode::PeerKeyEmpty, L"0004"},   {ReceiverCode::NotConfirmed, L"0005"},
        {ReceiverCode::RelayWait, L"0007"},      {ReceiverCode::RelayTimedOut, L"0008"},
        {ReceiverCode::RelayNotHeld, L"0010"},
    };
    for (const auto& [code, text] : receiver)
        EXPECT_EQ(std::wstring(ReceiverCodeText(code)), text);
    EXPECT_EQ(std::size(kReceiverCodes), std::size(receiver));
}

TEST(ErrorCodesTest, EachCodeHasOneRow)
{
    std::set<std::int32_t> access;
    for (const FileAccessRow& row : kFileAccessCodes)
        EXPECT_TRUE(access.insert(StatusCode(row.code)).second) << StatusCode(row.code);
    std::set<std::int32_t> own;
    for (const AgentFailureRow& row : kAgentFailures)
        EXPECT_TRUE(own.insert(StatusCode(row.code)).second) << StatusCode(row.code);
    std::set<std::pair<std::int32_t, std::string>> answers;
    for (const ReceiverCodeRow& row : kReceiverCodes)
        EXPECT_TRUE(answers.insert({static_cast<std::int32_t>(row.code), row.step}).second) << row.meaning;
}

std::string Quoted(const wchar_t* text)
{
    return "\"" + WideToUtf8(text) + "\"";
}

// The README's lists as the tables make them.
std::string PageCodesList()
{
    std::ostringstream out;
    out << "| code | type | what failed |\n|---|---|---|\n";
    for (const ErrorTypeRow& row : kErrorTypes)
        if (row.serverBase != 0)
            out << "| " << row.serverBase << "+n | " << Quoted(row.name)
                << " | the transfer server answered code n to " << row.step << " |\n";
    for (const FileAccessRow& row : kFileAccessCodes)
        out << "| " << StatusCode(row.code) << " | " << Quoted(ErrorTypeName(ErrorType::FileAccess)) << " | "
            << row.text << " |\n";
    for (const AgentFailureRow& row : kAgentFailures)
        out << "| " << StatusCode(row.code) << " | " << Quoted(ErrorTypeName(row.type)) << " | "
            << WideToUtf8(row.message) << " |\n";
    return out.str();
}

std::string ReceiverCodesList()
{
    std::ostringstream out;
    out << "| \"file_code\" | step | meaning |\n|---|---|---|\n";
    for (const ReceiverCodeRow& row : kReceiverCodes)
        out << "| " << Quoted(row.text) << " | " << row.step << " | " << row.meaning << " |\n";
    return out.str();
}

// The README's lines between "<!-- name -->" and "<!-- end of name -->".
std::string ReadmeBlock(const std::string& name)
{
    std::ifstream readme(std::string(TOLV_SOURCE_DIR) + "/README.md");
    std::ostringstream text;
    text << readme.rdbuf();
    const std::string all = text.str();
    const std::string open = "<!-- " + name + " -->\n";
    const std::string close = "<!-- end of " + name + " -->";
    const std::size_t from = all.find(open);
    const std::size_t to = all.find(close);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "(no block \"" + name + "\" in README.md)";
    return all.substr(from + open.size(), to - from - open.size());
}

// A change to a table changes the README in the same commit: on a failure
// the expected block is printed, ready to be pasted.
TEST(ErrorCodesTest, ReadmeListsTheTables)
{
    EXPECT_EQ(ReadmeBlock("error codes"), PageCodesList());
    EXPECT_EQ(ReadmeBlock("receiver codes"), ReceiverCodesList());
}

} // namespace
