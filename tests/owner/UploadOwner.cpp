#include "tests/owner/UploadOwner.h"

#include <vector>

#include "common/json/JsonValue.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/records/TransferInfo.h"
#include "engine/upload/UploadManagerThread.h"

namespace tolv::testowner {

namespace {

// Every file of a transfer is stored under this one insertion id.
const char* const kUploadInsertId = "owner";

const unsigned char* BytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The job's settings from the request, as an owner sets them; the folder
// takes the encrypted slice copies.
std::shared_ptr<CPropertyDataBase> MakeUploadSettings(const CTransferInfo& request,
                                                      const std::string& resumeFolder)
{
    auto settings = CommonSettings(request);
    if (request.GetSliceSize() > 0)
        settings->SetUploadSliceSize(request.GetSliceSize());
    if (request.GetSessionCount() > 0)
        settings->SetUploadSessionCount(request.GetSessionCount());
    settings->IsPreSignedUrl(request.IsPresignedUrl());
    settings->IsViaTransfer(request.IsViaTransfer());
    settings->SetAttachFileSize(request.GetAttachFileSize());
    settings->SetIntegritySlice(request.GetIntegritySlice());
    settings->SetIntegrityFile(request.GetIntegrityFile());
    settings->IsEncryptMetaData(request.IsEncryptMetaData());
    settings->IsEncryptMetaDataV2(request.IsEncryptMetaDataV2());
    settings->SetMaxFileCount(request.GetMaxFileCount());
    settings->SetMaxTotalFileSize(request.GetMaxTotalFileSize());
    settings->SetResumeInfoPath(Utf8ToWide(resumeFolder));
    // Page post data, each member a text field of every verb.
    const WDocument& postData = request.GetPostData();
    if (postData.IsObject())
        for (const auto& member : postData.GetObject())
            settings->PushPostData(member.name.GetString(), JsonValueToWideString(member.value, L""));
    settings->IsHideClientPath(
        JsonValueToBool(JsonMember(request.GetJsonRequestParams(), L"hideClientPath"), false));
    // The verify key comes with the request's own member of that name.
    const std::string verifyKey =
        JsonValueToString(JsonMember(request.GetJsonRequestParams(), L"verifyKey"), "");
    if (JsonValueToBool(JsonMember(request.GetJsonRequestParams(), L"isVerifyKey"), false)) {
        settings->IsVerifyKey(true);
        settings->SetVerifyKey(verifyKey);
    }
    return settings;
}

// The request's files: each member of "files" names a local path, and
// optionally a new name for it.
void AddUploadFiles(const CTransferInfo& request, const CPropertyDataBase& settings, CFileInfoList& list)
{
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray())
        return;
    const bool crypt = settings.GetTransferMode() == TRANSFER_MODE_ENCRYPT;
    const std::string key = request.GetCryptKey();
    const std::string iv = request.GetCryptIv();
    for (const WValue& entry : files->GetArray()) {
        const std::wstring path = JsonValueToWideString(JsonMember(entry, L"path"), L"");
        if (path.empty())
            continue;
        list.InsertUploadFileInfo(crypt ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN,
                                  request.GetTransferServer(), request.GetViaUrl(), path,
                                  JsonValueToWideString(JsonMember(entry, L"name"), L""), false,
                                  request.IsSliceTransfer(), false, crypt ? BytesOf(key) : nullptr,
                                  crypt ? BytesOf(iv) : nullptr, L"", L"", "", "");
    }
}

} // namespace

UploadOwner::UploadOwner(std::shared_ptr<CTransferInfoDBManager> stores,
                         std::shared_ptr<CTransferInfo> request, const OwnerRun& run)
    : stores_(std::move(stores)), request_(std::move(request)), run_(run)
{
}

int UploadOwner::Run()
{
    const std::string transferId = request_->GetTransferId();
    CTransferInfoDBManager& db = *stores_;
    if (!db.CreateUploadFileInfoTable(transferId) || !db.CreateUploadFileSliceTable(transferId)) {
        Say("failed the stores of the transfer do not open");
        return 2;
    }
    auto settings = MakeUploadSettings(*request_, run_.stateFolder + "/resume");
    auto list = std::make_shared<CFileInfoList>();
    list->SetMaxFileCount(request_->GetMaxFileCount());
    list->SetMaxTotalFileSize(request_->GetMaxTotalFileSize());
    if (run_.resume) {
        const std::string key = request_->GetCryptKey();
        const std::string iv = request_->GetCryptIv();
        for (const std::shared_ptr<CFileInfo>& file :
             db.LoadUploadFileInfo(transferId, kUploadInsertId, 0, 0)) {
            // A file's key and IV are not stored with it: they are the
            // request's, as when the files were first listed.
            if (const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file)) {
                if (key.size() == AES_KEY_LENGTH && iv.size() == AES_IV_LENGTH) {
                    encrypted->SetEncryptKey(BytesOf(key));
                    encrypted->SetEncryptIV(BytesOf(iv));
                }
            }
            list->InsertFileInfoFromDb(file);
        }
    } else {
        AddUploadFiles(*request_, *settings, *list);
        for (const std::string& id : list->GetFileInfoOrder())
            db.InsertUploadFileInfo(transferId, kUploadInsertId, list->GetFileInfo(id));
    }
    list->IsFinishAdditionFile(true);

    CSlotJobOwner owner;
    std::unique_ptr<CUploadManagerThread> made;
    if (request_->IsMergeTransfer()) {
        // The merge record stands for the transfer: named after its id.
        auto record = std::make_shared<CMergeUploadFileInfo>();
        record->SetURL(request_->GetTransferServer());
        record->SetUniqueId(transferId);
        record->SetUniqueFileName(transferId);
        record->SetFilePath(Utf8ToWide(transferId));
        record->SetFileName(Utf8ToWide(transferId));
        record->IsSliceTransfer(request_->IsSliceTransfer());
        made = std::make_unique<CMergeUploadManagerThread>(owner, record, settings, list, CSpeedCheckData(),
                                                           nullptr);
    } else {
        made = std::make_unique<CUploadManagerThread>(owner, settings, list, CSpeedCheckData(), nullptr);
    }
    CUploadManagerThread& job = *made;
    // The database callbacks: the real stores of the transfer.
    owner.SetInsertFileInfoDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file) {
        return db.InsertUploadFileInfo(transferId, kUploadInsertId, file);
    });
    owner.SetInsertFileSlicesDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file) {
        return db.InsertUploadFileSlices(transferId, file);
    });
    owner.SetLoadFileSliceDBCallback([&db, transferId](std::shared_ptr<CFileInfo> file, std::uint64_t start) {
        return db.LoadUploadFileSlice(transferId, file, start);
    });
    const auto insertSlice = [&db, transferId](std::shared_ptr<CFileInfo> file,
                                               std::shared_ptr<CFileSlice> slice) {
        return db.InsertUploadFileSlice(transferId, file, slice);
    };
    owner.SetInsertFileSliceDBCallback(insertSlice);
    owner.SetInsertCompletedFileSliceDBCallback(insertSlice);

    const bool ran = WatchJob(job, owner, run_);
    db.CloseUploadFileInfoTable(transferId);
    db.CloseUploadFileSliceTable(transferId);
    return ran ? 0 : 2;
}

} // namespace tolv::testowner
