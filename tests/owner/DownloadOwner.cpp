#include "tests/owner/DownloadOwner.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/json/JsonValue.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/TransferInfo.h"

namespace tolv::testowner {

namespace {

// Every file of a transfer is stored under this one insertion id.
const char* const kInsertId = "owner";

const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

const WValue& Member(const CTransferInfo& request, const wchar_t* name)
{
    return JsonMember(request.GetJsonRequestParams(), name);
}

std::shared_ptr<CPropertyDataBase> MakeSettings(const CTransferInfo& request)
{
    auto settings = CommonSettings(request);
    if (request.GetSliceSize() > 0)
        settings->SetDownloadSliceSize(request.GetSliceSize());
    if (request.GetSessionCount() > 0)
        settings->SetDownloadSessionCount(request.GetSessionCount());
    settings->SetDownloadType(JsonValueToString(Member(request, L"downloadType"), "direct"));
    settings->IsPreSignedUrl(JsonValueToBool(Member(request, L"presigned"), false));
    settings->IsViaTransfer(JsonValueToBool(Member(request, L"via"), false));
    const std::string integrity = JsonValueToString(Member(request, L"integrity"), "");
    settings->IsDownloadIntegrity(integrity == "slice" || integrity == "both");
    settings->IsDownloadIntegrityFile(integrity == "file" || integrity == "both");
    settings->IsDownloadAction(JsonValueToBool(Member(request, L"useDownloadAction"), false));
    settings->IsDownloadFileSliceCompleted(
        JsonValueToBool(Member(request, L"useDownloadFileSliceCompleted"), false));
    const std::int64_t limit = JsonValueToLong(Member(request, L"limitWriteBuffer"), 0);
    if (limit > 0)
        settings->SetLimiteWriteBufferSize(static_cast<std::uint64_t>(limit));
    settings->SetDownloadSliceInfoUrl(JsonValueToWideString(Member(request, L"downloadSliceInfoUrl"), L""));
    settings->SetRelayTransferId(JsonValueToString(Member(request, L"relayTransferId"), ""));
    settings->IsNewRelayTransfer(JsonValueToBool(Member(request, L"newRelay"), false));
    return settings;
}

// The request's files, each a download record of the list.
void AddRequestFiles(const CTransferInfo& request, const std::wstring& downloadPath, CFileInfoList& list)
{
    const WValue& files = Member(request, L"files");
    if (!files.IsArray())
        return;
    const bool crypt = IsEncryptedRequest(request);
    const std::string key = request.GetCryptKey();
    const std::string iv = request.GetCryptIv();
    for (const WValue& entry : files.GetArray()) {
        list.InsertDownloadFileInfo(
            crypt ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN,
            JsonValueToWideString(JsonMember(entry, L"url"), L""),
            JsonValueToWideString(JsonMember(entry, L"viaUrl"), L""),
            JsonValueToWideString(JsonMember(entry, L"name"), L""),
            static_cast<std::uint64_t>(JsonValueToLong(JsonMember(entry, L"size"), 0)),
            JsonValueToBool(JsonMember(entry, L"tempSize"), false), downloadPath,
            JsonValueToWideString(JsonMember(entry, L"folder"), L""),
            JsonValueToBool(JsonMember(entry, L"isFolder"), false), "", "", false,
            JsonValueToBool(JsonMember(entry, L"sliceTransfer"), false), crypt ? Bytes(key) : nullptr,
            crypt ? Bytes(iv) : nullptr, false, L"", L"", L"", L"", L"");
    }
}

// The paged list as the one announced item the producer reads.
std::shared_ptr<CAdditionFileInfoQueue> ListItem(const CTransferInfo& request,
                                                 const std::wstring& downloadPath)
{
    const std::wstring listUrl = JsonValueToWideString(Member(request, L"fileListUrl"), L"");
    if (listUrl.empty())
        return nullptr;
    const bool crypt = IsEncryptedRequest(request);
    auto item = std::make_shared<CAdditionDownloadFileInfo>(
        listUrl, downloadPath, L"list", 0, crypt ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN, false, "",
        "");
    item->IsVirtual(true);
    if (crypt) {
        item->SetEncryptKey(Bytes(request.GetCryptKey()));
        item->SetEncryptIV(Bytes(request.GetCryptIv()));
    }
    auto queue = std::make_shared<CAdditionFileInfoQueue>();
    queue->Push(item);
    return queue;
}

} // namespace

bool ParseDuplicateAnswer(const std::string& text, DuplicateAnswer& answer)
{
    if (text.rfind("rename=", 0) == 0 && text.size() > 7) {
        answer.word = "rename";
        answer.newName = text.substr(7);
        return true;
    }
    if (text != "new" && text != "resume" && text != "skip" && text != "cancel")
        return false;
    answer.word = text;
    return true;
}

DownloadOwner::DownloadOwner(std::shared_ptr<CTransferInfoDBManager> stores,
                             std::shared_ptr<CTransferInfo> request, const OwnerRun& run,
                             DuplicateAnswer duplicate)
    : stores_(std::move(stores)), request_(std::move(request)), run_(run), duplicate_(std::move(duplicate))
{
    if (duplicate_.word.empty())
        duplicate_.word = run_.resume ? "resume" : "new";
}

int DownloadOwner::Run()
{
    const std::string transferId = request_->GetTransferId();
    CTransferInfoDBManager& db = *stores_;
    if (!db.CreateDownloadFileInfoTable(transferId) || !db.CreateDownloadFileSliceTable(transferId)) {
        Say("failed the stores of the transfer do not open");
        return 2;
    }
    auto settings = MakeSettings(*request_);
    const std::wstring downloadPath = JsonValueToWideString(Member(*request_, L"downloadPath"), L"");
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(downloadPath);
    std::shared_ptr<CAdditionFileInfoQueue> announced;
    if (run_.resume) {
        // A restored file goes on from its stored slices; the stores keep no
        // file key, an encrypted file takes the transfer's again.
        for (const std::shared_ptr<CFileInfo>& file : db.LoadDownloadFileInfo(transferId, kInsertId, 0, 0)) {
            if (const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file)) {
                record->SetNewTransfer(false);
                db.LoadDownloadFileSlice(transferId, file);
            }
            if (const auto crypt = std::dynamic_pointer_cast<CDecryptFileInfo>(file);
                crypt && IsEncryptedRequest(*request_)) {
                crypt->SetDecryptKey(Bytes(request_->GetCryptKey()));
                crypt->SetDecryptIV(Bytes(request_->GetCryptIv()));
            }
            list->InsertFileInfoFromDb(file);
        }
    } else {
        AddRequestFiles(*request_, downloadPath, *list);
        for (const std::string& id : list->GetFileInfoOrder())
            db.InsertDownloadFileInfo(transferId, kInsertId, list->GetFileInfo(id));
        announced = ListItem(*request_, downloadPath);
    }
    const bool newRelay = settings->IsNewRelayTransfer();
    list->IsFinishAdditionFile(!announced && !newRelay);

    CSlotJobOwner owner;
    auto job = announced ? std::make_unique<CDownloadManagerThread>(owner, settings, list, announced,
                                                                    CSpeedCheckData(), nullptr)
                         : std::make_unique<CDownloadManagerThread>(owner, settings, list, CSpeedCheckData(),
                                                                    nullptr);
    // The database callbacks: the real stores of the transfer.
    owner.SetInsertFileInfoDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file) {
        return db.InsertDownloadFileInfo(transferId, kInsertId, file);
    });
    owner.SetInsertFileSlicesDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file) {
        return db.InsertDownloadFileSlices(transferId, file);
    });
    owner.SetLoadFileSliceDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file, std::uint64_t start) {
        return db.LoadDownloadFileSlice(transferId, file, start);
    });
    const auto insertSlice = [&db, transferId](std::shared_ptr<CFileInfo> file,
                                               std::shared_ptr<CFileSlice> slice) {
        return db.InsertDownloadFileSlice(transferId, file, slice);
    };
    owner.SetInsertFileSliceDBCallback(insertSlice);
    owner.SetInsertCompletedFileSliceDBCallback(insertSlice);
    owner.SetDeleteFileSliceDBCallback([&db, transferId](const std::string& uniqueId) {
        return db.RemoveDownloadFileSlice(transferId, uniqueId);
    });
    owner.SetDuplicateFileCallback([this](std::shared_ptr<CFileInfoList>, std::shared_ptr<CFileInfo> fileInfo,
                                          bool& resume, bool& cancel) {
        const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(fileInfo);
        if (duplicate_.word == "skip")
            return false;
        cancel = duplicate_.word == "cancel";
        resume = duplicate_.word == "resume";
        if (file && duplicate_.word == "rename")
            file->SetNewFileName(Utf8ToWide(duplicate_.newName));
        return true;
    });

    // Tests shorten the wait for a slice the server says is missing.
    const std::int64_t missingSliceWait = JsonValueToLong(Member(*request_, L"missingSliceWaitMs"), -1);
    if (missingSliceWait >= 0)
        job->SetMissingSliceRetryWait(std::chrono::milliseconds(missingSliceWait));

    const bool ran = WatchJob(*job, owner, run_, [&] {
        // A new-relay job hears of its files only once it runs: after its
        // start-up, as the files of a command that reaches a running job.
        // (Bounded: a job whose start-up failed never starts.)
        for (int wait = 0; newRelay && !job->IsTransferStart() && wait < 2000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const WValue& records = Member(*request_, L"relayFiles");
        if (newRelay && records.IsArray()) {
            for (const WValue& record : records.GetArray())
                job->AddTransferFileInfo(record);
        }
        if (newRelay)
            job->IsFinishAdditionFile(true);
    });
    db.CloseDownloadFileInfoTable(transferId);
    db.CloseDownloadFileSliceTable(transferId);
    return ran ? 0 : 2;
}

} // namespace tolv::testowner
