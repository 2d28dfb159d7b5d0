#pragma once

// Request records with every stored field away from its default, for tests
// that store and restore them.

#include <boost/date_time/posix_time/posix_time.hpp>

#include "engine/records/TransferInfo.h"

namespace tolv::test {

// Every field away from its default.
inline void FillBaseFields(CTransferBaseInfo& r)
{
    r.SetRequestParams(L"{\"action\":\"upload\",\"retryCount\":3}");
    r.SetFirstTransferTime(boost::posix_time::time_from_string("2026-03-07 14:05:09.250"));
    r.SetLastTransferTime(boost::posix_time::time_from_string("2026-03-07 15:00:00"));
    r.SetRetryTransferCount(4);
    r.SetAction(L"upload");
    r.SetTransferServer(L"https://transfer.example/api");
    r.SetMonitorServer(L"https://monitor.example");
    r.SetResponseServer(L"https://response.example");
    r.SetRootPath(L"/srv/in/Ärger");
    r.SetSavePath(L"/srv/save");
    r.SetDataSubDir(L"sub/dir");
    r.SetMonitoringPath(L"/srv/watch");
    r.SetUserId(L"user-7");
    r.SetUserPart(L"part");
    r.SetServerHost(L"host.example");
    r.SetServerId(L"srv-1");
    r.SetServerGroupId(L"grp-1");
    r.SetDuplicationFile(DUPLICATION_FILE_NOSEND);
    r.SetTargetSubMode(L"mode");
    r.SetInputDir(L"  /srv/with leading blanks");
    r.SetSpecificFile(SPECIFIC_FILE_REALTIME);
    r.SetRegularExpression(L"*.csv");
    r.SetIgnoreCase(true);
    r.SetIsCrypt(true);
    r.SetIntegritySlice(L"crc32");
    r.SetIntegrityFile(L"sha1");
    r.SetCallbackUrl(L"https://cb.example");
    r.SetCallbackExecute(L"/usr/bin/notify --done");
    r.SetCallbackRequestBody(L"{\"ok\":true}");
    r.SetMftExtraData(std::wstring(L"{\"k\":\"v\"}"));
    r.IsUpload(false);
    r.IsStream(true);
    r.IsHighSpeed(false);
    r.SetProduct(L"product");
    r.SetDomain("domain.example");
    r.SetSliceSize(8388608);
    r.SetSessionCount(6);
    r.IsSliceTransfer(true);
    r.IsViaTransfer(true);
    r.IsPresignedUrl(true);
    r.SetSocketTimeoutSecond(120);
    r.SetSocketTimeoutSecondsPerBytes(3);
    r.SetSocketTimeoutBytes(18446744073709551615ull);
    r.SetNetworkId(L"net-id");
    r.SetNetworkPassword(L"pa ss wörd");
    r.SetCookie("SID=abc; path=/");
    r.IsProxy(true);
    r.SetCustomHeader(std::wstring(L"{\"X-Req\":\"1\"}"));
    r.SetPostData(std::wstring(L"{\"form\":[1,2]}"));
    r.SetRetryCount(2);
    r.SetRetryDelay(30);
    r.SetFileListUrl(L"https://list.example");
    r.SetServerInfoUrl(L"https://info.example");
    r.SetTargetDeviceId(L"device-9");
    r.SetCharset("EUC-KR");
    r.SetLimitRate(-1);
    r.IsSentFileInfoList(true);
    r.IsStopRetry(true);
    r.SetMaxRetryTransferCount(8);
    r.IsRetryTransfer(true);
    r.IsSafeRelayTransfer(true);
    r.SetAttachFileSize(-5);
    r.IsYelVersion2(false);
    r.UseSendTransferCompleted(false);
    r.SetTransferCompletedUrl(L"https://done.example");
    r.SetMaxFileCount(1000);
    r.SetMaxTotalFileSize(1ull << 40);
    r.IsOptimizationSession(true);
    r.SetCheckOptimizationSessionTime(2500);
    r.SetOptimizationSessionCount(3);
    r.SetOrigin("https://page.example");
    r.SetReferer("https://page.example/upload");
    r.SetSendLogUrl(L"https://log.example");
    r.IsCompress(true);
    r.SetTrayUserName(L"kim");
}

inline void FillAddedFields(CTransferInfo& r)
{
    r.IsEncryptMetaData(true);
    r.IsEncryptMetaDataV2(true);
    r.IsSkipErrorFile(true);
    r.IsShowTransferFileStatus(true);
    r.IsCancelModifiedUploadFile(true);
    r.IsCreateRootFolder(true);
    r.IsNewRelayTransfer(true);
    r.IsMergeTransfer(true);
    r.SetLastFolderMonitoringUrl(L"https://last.example");
    r.SetScheduleId("schedule-1");
    r.IsRealTimeSchedule(true);
}

} // namespace tolv::test
