#pragma once

// The codes failures are reported with: one enum per kind, and one table per
// kind with its numbers and texts. Code elsewhere names the enum, never the
// number or its text; the README's list of codes is checked against these
// tables (tests/common/constants/ErrorCodesTest.cpp).

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Error types of the engine's error record (CTransferError), carried by name
// to pages, callback URLs and reports. A step whose server answers code n
// reports its type with the status base+n.
enum class ErrorType {
    Curl,
    GetServerInfo,
    GetFileInfo,
    AttachFile,
    AttachFileCompleted,
    GetFileSlice,
    DownloadFileInfo,
    Custom,
    Runtime,
    License,
    FileAccess,
    VerifyKey,
    Nas,
};

struct ErrorTypeRow {
    ErrorType type;
    const wchar_t* name;
    std::int32_t serverBase; // 0: the type takes no server code
    const char* step;        // the step whose server code the base takes
};

// In the order of the enum.
inline constexpr ErrorTypeRow kErrorTypes[] = {
    {ErrorType::Curl, L"Curl", 0, ""},
    {ErrorType::GetServerInfo, L"GetServerInfo", 30000, "server information"},
    {ErrorType::GetFileInfo, L"GetFileInfo", 40000, "file registration"},
    {ErrorType::AttachFile, L"AttachFile", 50000, "slice upload"},
    {ErrorType::AttachFileCompleted, L"AttachFileCompleted", 60000, "file completion"},
    {ErrorType::GetFileSlice, L"GetFileSlice", 0, ""},
    {ErrorType::DownloadFileInfo, L"DownloadFileInfo", 0, ""},
    {ErrorType::Custom, L"Custom", 0, ""},
    {ErrorType::Runtime, L"Runtime", 0, ""},
    {ErrorType::License, L"License", 0, ""},
    {ErrorType::FileAccess, L"FileAccess", 0, ""},
    {ErrorType::VerifyKey, L"VerifyKey", 80000, "verify key"},
    {ErrorType::Nas, L"Nas", 90000, "NAS connect"},
};

constexpr const ErrorTypeRow& ErrorTypeEntry(ErrorType type)
{
    return kErrorTypes[static_cast<std::size_t>(type)];
}
constexpr const wchar_t* ErrorTypeName(ErrorType type)
{
    return ErrorTypeEntry(type).name;
}
// What the server's code n answered to the type's step is added to.
constexpr std::int32_t ServerCodeBase(ErrorType type)
{
    return ErrorTypeEntry(type).serverBase;
}
// The status of the server's code n answered to the type's step.
constexpr std::int32_t ServerCodeStatus(ErrorType type, std::int32_t code)
{
    return ErrorTypeEntry(type).serverBase + code;
}

// ---------------------------------------------------------------------------
// Local file access that failed: the statuses of type "FileAccess". Their
// message is one for all (FILE_ACCESS_ERROR_MESSAGE).
enum class FileAccessCode : std::int32_t {
    Open = 20001,
    MakeFolder = 20002,
    Read = 20003,
    Write = 20004,
    Rename = 20005,
    RelaySliceMissing = 20006,
    DocumentFolder = 20007,
};

struct FileAccessRow {
    FileAccessCode code;
    const char* text;
};

inline constexpr FileAccessRow kFileAccessCodes[] = {
    {FileAccessCode::Open, "a local file is gone, may not be read, or cannot be opened or made"},
    {FileAccessCode::MakeFolder, "a local folder cannot be made"},
    {FileAccessCode::Read, "a local file cannot be positioned or read, or changed while it was sent"},
    {FileAccessCode::Write, "a local file cannot be written"},
    {FileAccessCode::Rename, "a downloaded file cannot be given its name"},
    {FileAccessCode::RelaySliceMissing, "the relay reported a slice missing too often"},
    {FileAccessCode::DocumentFolder, "the document server's folder cannot be made, read or written"},
};

inline constexpr const wchar_t* FILE_ACCESS_ERROR_MESSAGE = L"File access failed.";

// ---------------------------------------------------------------------------
// The agent's own failures: a worker that cannot be started, a list or slice
// it cannot make, a page's limits, a digest it cannot make (by step).
enum class AgentFailure : std::int32_t {
    TransferThread = 10001,
    StatusThread = 10002,
    ScheduleThread = 10003,
    FileWriteThread = 10004,
    DecryptThread = 10005,
    FileInfoThread = 10009,
    FileSlice = 100010,
    SliceInfo = 100011,
    DownloadActionThread = 100012,
    MaxFileCount = 100013,
    MaxTotalFileSize = 100014,
    SessionManagerThread = 100015,
    RegistrationDigest = 40013,
    SliceDigest = 50013,
    CompletionDigest = 60013,
};

struct AgentFailureRow {
    AgentFailure code;
    ErrorType type;
    const wchar_t* message;
};

inline constexpr AgentFailureRow kAgentFailures[] = {
    {AgentFailure::TransferThread, ErrorType::Runtime, L"Failed to create file transfer thread."},
    {AgentFailure::StatusThread, ErrorType::Runtime, L"Failed to create status check thread."},
    {AgentFailure::ScheduleThread, ErrorType::Runtime, L"Failed to create schedule thread."},
    {AgentFailure::FileWriteThread, ErrorType::Runtime, L"Failed to create file write thread."},
    {AgentFailure::DecryptThread, ErrorType::Runtime, L"Failed to create file decrypt thread."},
    {AgentFailure::FileInfoThread, ErrorType::Runtime, L"Failed to create fileinfo thread."},
    {AgentFailure::FileSlice, ErrorType::Runtime, L"Failed to create file slice."},
    {AgentFailure::SliceInfo, ErrorType::Runtime, L"Failed to receive file slice info."},
    {AgentFailure::DownloadActionThread, ErrorType::Runtime, L"Failed to create download action thread."},
    {AgentFailure::MaxFileCount, ErrorType::License, L"Max file count error."},
    {AgentFailure::MaxTotalFileSize, ErrorType::License, L"Max total file size error."},
    {AgentFailure::SessionManagerThread, ErrorType::Runtime, L"Failed to create session manager thread."},
    {AgentFailure::RegistrationDigest, ErrorType::Runtime, L"Failed to generate file integrity data."},
    {AgentFailure::SliceDigest, ErrorType::Runtime, L"Failed to generate file integrity data."},
    {AgentFailure::CompletionDigest, ErrorType::Runtime, L"Failed to generate file integrity data."},
};

constexpr const AgentFailureRow& AgentFailureEntry(AgentFailure code)
{
    for (const AgentFailureRow& row : kAgentFailures)
        if (row.code == code)
            return row;
    return kAgentFailures[0]; // every enumerator has its row (the tests hold it)
}
constexpr const wchar_t* AgentFailureMessage(AgentFailure code)
{
    return AgentFailureEntry(code).message;
}

// ---------------------------------------------------------------------------
// Result codes the agent answers as a receiver (and as a relay) in
// "file_code": four digits. A number means what its step says, so one number
// has a name per step.
enum class ReceiverCode : std::int32_t {
    Success = 0,
    // Slice writes and file registration.
    FolderMissing = 1,
    WriteFailed = 2,
    SizeDiffers = 2,
    DigestDiffers = 3,
    MergeSplitFailed = 11,
    FolderNotMade = 1001,
    NoSaveName = 1002,
    // File completion.
    DecryptFailed = 4,
    NewKeyPair = 11,
    NoKeyPair = 12,
    // Verify key.
    NoMetaKey = 1,
    NoVerifyKeyUrl = 2,
    NoOwnVerifyKey = 3,
    PeerKeyEmpty = 4,
    NotConfirmed = 5,
    // The relay.
    RelayWait = 7,
    RelayTimedOut = 8,
    RelayNotHeld = 10,
};

struct ReceiverCodeRow {
    ReceiverCode code;
    const wchar_t* text; // as "file_code" carries it
    const char* step;
    const char* meaning;
};

inline constexpr ReceiverCodeRow kReceiverCodes[] = {
    {ReceiverCode::Success, L"0000", "any", "done"},
    {ReceiverCode::FolderMissing, L"0001", "slice, registration",
     "the target's folder is missing, or the file cannot be made"},
    {ReceiverCode::WriteFailed, L"0002", "slice",
     "the target cannot be opened, positioned or written, or lies outside the folder"},
    {ReceiverCode::SizeDiffers, L"0002", "registration, completion",
     "the stored file is missing or of another size"},
    {ReceiverCode::DigestDiffers, L"0003", "slice, completion",
     "the stored bytes' digest differs from the sender's"},
    {ReceiverCode::MergeSplitFailed, L"0011", "slice", "a packed slice cannot be split into its files"},
    {ReceiverCode::FolderNotMade, L"1001", "registration", "the save folder cannot be made"},
    {ReceiverCode::NoSaveName, L"1002", "registration", "no save name can be chosen"},
    {ReceiverCode::DecryptFailed, L"0004", "completion",
     "the file cannot be decrypted, or is missing or of another size after it"},
    {ReceiverCode::NewKeyPair, L"0011", "completion", "a key pair was made: send the key again with it"},
    {ReceiverCode::NoKeyPair, L"0012", "completion", "no key pair can be made"},
    {ReceiverCode::NoMetaKey, L"0001", "verify key", "no key was agreed for the transfer"},
    {ReceiverCode::NoVerifyKeyUrl, L"0002", "verify key", "no verify-key server is set"},
    {ReceiverCode::NoOwnVerifyKey, L"0003", "verify key", "this machine has no verify key"},
    {ReceiverCode::PeerKeyEmpty, L"0004", "verify key", "the sender's verify key is empty"},
    {ReceiverCode::NotConfirmed, L"0005", "verify key", "the verify-key server did not confirm the pair"},
    {ReceiverCode::RelayWait, L"0007", "relay", "the other end has not finished: ask again"},
    {ReceiverCode::RelayTimedOut, L"0008", "relay", "the relayed transfer timed out"},
    {ReceiverCode::RelayNotHeld, L"0010", "relay", "the relay holds no such transfer"},
};

// The code's text; every row of a number has the same text (checked below).
constexpr const wchar_t* ReceiverCodeText(ReceiverCode code)
{
    for (const ReceiverCodeRow& row : kReceiverCodes)
        if (row.code == code)
            return row.text;
    return kReceiverCodes[0].text;
}

// ---------------------------------------------------------------------------
// The status a record carries for a code of any kind.
constexpr std::int32_t StatusCode(FileAccessCode code)
{
    return static_cast<std::int32_t>(code);
}
constexpr std::int32_t StatusCode(AgentFailure code)
{
    return static_cast<std::int32_t>(code);
}

namespace error_codes_detail {

constexpr bool TypesInEnumOrder()
{
    std::size_t index = 0;
    for (const ErrorTypeRow& row : kErrorTypes)
        if (static_cast<std::size_t>(row.type) != index++)
            return false;
    return index == static_cast<std::size_t>(ErrorType::Nas) + 1;
}

constexpr std::int32_t Digits(const wchar_t* text)
{
    std::int32_t value = 0;
    for (; *text; ++text)
        value = value * 10 + (*text - L'0');
    return value;
}

constexpr bool ReceiverTextsAreTheirNumbers()
{
    for (const ReceiverCodeRow& row : kReceiverCodes)
        if (Digits(row.text) != static_cast<std::int32_t>(row.code))
            return false;
    return true;
}

} // namespace error_codes_detail

static_assert(error_codes_detail::TypesInEnumOrder(),
              "kErrorTypes lists every type once, in the enum's order");
static_assert(error_codes_detail::ReceiverTextsAreTheirNumbers(), "a receiver code's text is its number");
