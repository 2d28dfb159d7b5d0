// The upload job's own requests: the verify key before the transfer and the
// completion notice after it.
#include "common/constants/ErrorTypes.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadManagerThread.h"

bool CUploadManagerThread::SendGetVerifyKey(CTransferError& error)
{
    const std::wstring url = propertyData->GetServerInfoUrl(0);
    if (url.empty())
        return false;
    const CPropertyDataBase& settings = *propertyData;
    TransferServerVerb verb;
    verb.url = url;
    verb.action = L"getVerifyKey";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {{L"_transferId", Utf8ToWide(settings.GetTransferId())},
                   {L"_verifyKey", Utf8ToWide(settings.GetVerifyKey())}};
    verb.reply = TransferServerVerb::ReplyMode::Rsa;
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::BeforePostData;
    verb.encryptFields = true;
    verb.key = settings.GetCryptMetaKey();
    verb.iv = settings.GetCryptMetaIV();
    verb.errorType = ErrorTypeName(ErrorType::VerifyKey);
    verb.errorFunction = L"getVerifyKey";
    verb.base = ServerCodeBase(ErrorType::VerifyKey);
    verb.logName = L"getVerifyKey";
    verb.preSendLine = L"getVerifyKey\t" + url + L"\r\n";
    verb.transportTail = L"\tgetVerifyKey Failed\r\n";
    verb.serverErrorTarget = url;
    verb.customLogHead = L"getVerifyKey";
    return SendTransferServerRequest(*this, verb, error).success;
}

bool CUploadManagerThread::SendTransferCompleted(const std::wstring& endState, CTransferError& error)
{
    // The owner's list walks every file of the job (from its store): only
    // for a report that goes out.
    if (!IsTransferCompletedReportDue(*propertyData))
        return true;
    return SendTransferCompletedReport(*this, L"uploadCompleted", endState,
                                       CallbackTransferCompletedFileInfoCallback(),
                                       propertyData->GetTransferCompletedUrl(), error);
}
