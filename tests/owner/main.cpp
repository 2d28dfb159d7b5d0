// tolv-test-owner: runs one transfer job the way an owner does, for the
// end-to-end tests.
//   tolv-test-owner --state DIR --request FILE   stores the request and runs it
//   tolv-test-owner --state DIR --resume ID      runs the stored transfer again,
//                                                its files and slices restored
// Options: --answers LIST (error confirmations, in order: retry, no, skip,
// cancel), --otherwise WORD (the answer once LIST runs out; "no" by
// default), --stop pause@N|cancel@N (stop once N slices were sent; with
// N = 0 as soon as the job runs), --duplicate
// new|resume|skip|cancel|rename=NAME (the answer of a download's
// duplicate-file question).
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoType.h"
#include "tests/owner/DownloadOwner.h"
#include "tests/owner/OwnerScript.h"
#include "tests/owner/UploadOwner.h"

namespace {

using namespace tolv::testowner;

const char* const kUsage = "usage: tolv-test-owner --state DIR (--request FILE | --resume TRANSFER_ID)\n"
                           "                       [--answers retry,no,skip,cancel,...] [--otherwise WORD] "
                           "[--stop pause@N|cancel@N]\n"
                           "                       [--duplicate new|resume|skip|cancel|rename=NAME]\n";

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return in.good() || in.eof();
}

// A new request from its JSON text: "kind" chooses the record, "transferId"
// names the transfer; the record reads the rest as any request.
std::shared_ptr<CTransferInfo> NewRequest(const std::string& text)
{
    WDocument document;
    if (!ParseJson(document, Utf8ToWide(text)) || !document.IsObject())
        return nullptr;
    const std::string kind = JsonValueToString(JsonMember(document, L"kind"), "upload");
    const std::string transferId = JsonValueToString(JsonMember(document, L"transferId"), "");
    if (transferId.empty())
        return nullptr;
    if (kind == "download") {
        auto request = std::make_shared<CTransferDownloadInfo>(transferId);
        request->SetRequestParams(Utf8ToWide(text));
        return request->LoadFromParams() ? request : nullptr;
    }
    if (kind != "upload")
        return nullptr;
    auto request = std::make_shared<CTransferInfo>(transferId);
    request->SetRequestParams(Utf8ToWide(text));
    return request->LoadFromParams() ? request : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::string state;
    std::string requestFile;
    std::string resumeId;
    AnswerScript answers;
    OwnerRun run;
    DuplicateAnswer duplicate;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::cerr << kUsage;
            return 2;
        }
        const std::string value = argv[i + 1];
        Answer otherwise;
        bool ok = true;
        if (name == "--state")
            state = value;
        else if (name == "--request")
            requestFile = value;
        else if (name == "--resume")
            resumeId = value;
        else if (name == "--answers")
            ok = answers.Parse(value);
        else if (name == "--otherwise")
            ok = ParseAnswer(value, otherwise) && (answers.SetOtherwise(otherwise), true);
        else if (name == "--stop")
            ok = ParseStopPlan(value, run.stop);
        else if (name == "--duplicate")
            ok = ParseDuplicateAnswer(value, duplicate);
        else
            ok = false;
        if (!ok) {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (state.empty() || requestFile.empty() == resumeId.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    auto stores = CTransferInfoDBManager::Instance();
    stores->SetSqlitePath(state + "/db");
    if (!stores->CreateTable()) {
        Say("failed the stores do not open");
        return 2;
    }
    std::shared_ptr<CTransferInfo> request;
    if (!requestFile.empty()) {
        std::string text;
        if (!ReadFile(requestFile, text) || !(request = NewRequest(text))) {
            Say("failed the request is not readable");
            return 2;
        }
        if (!stores->InsertTransferInfo(request)) {
            Say("failed the request is not stored");
            return 2;
        }
    } else {
        request = std::dynamic_pointer_cast<CTransferInfo>(stores->GetTransferInfo(resumeId));
        if (!request) {
            Say("failed no stored request of that transfer");
            return 2;
        }
        run.resume = true;
    }

    int exitCode = 2;
    run.stateFolder = state;
    run.answers = &answers;
    switch (request->GetTransferInfoType()) {
    case TRANSFER_INFO_TYPE_UPLOAD:
        exitCode = UploadOwner(stores, request, run).Run();
        break;
    case TRANSFER_INFO_TYPE_DOWNLOAD:
        exitCode = DownloadOwner(stores, request, run, duplicate).Run();
        break;
    default:
        Say("failed no job of that kind");
        break;
    }
    stores.reset();
    CTransferInfoDBManager::FreeInstance();
    return exitCode;
}
