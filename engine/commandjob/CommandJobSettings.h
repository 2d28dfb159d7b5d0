#pragma once

// The settings of a command-started or tray transfer job, merged from its
// request before every run: the slice size and session count (only with the
// settings' auto setting), the values every job copies alike, the values of
// its direction, then the request's headers, form values, monitoring data
// and no-proxy domains. The programs differ only in the rules below.

#include <string>

class CPropertyDataBase;
class CTransferDownloadInfo;
class CTransferInfo;

struct JobSettingRules {
    // The folder of the transfer-state stores (the settings' resume folder).
    std::wstring storeFolder;
    // Files are read and written with the rights of the request's sender
    // (the agent, often root); the store folder stays the process's own.
    bool actAsRequester = false;
    // The process makes its duplicate-name decisions one at a time.
    bool oneDuplicateNameLock = false;
    // The request's download-action and slice-completed switches reach the
    // settings.
    bool requestDownloadSteps = false;
};

void MergeUploadRequest(CPropertyDataBase& settings, CTransferInfo& request, const JobSettingRules& rules);
void MergeDownloadRequest(CPropertyDataBase& settings, CTransferDownloadInfo& request,
                          const JobSettingRules& rules);

// The request values every job copies alike: identity, servers, encryption
// and its key and IV, integrity, resume, rate, origin, referer, cookie,
// retries, proxy, charset, relay, pre-signed and completion options, the
// store folder and the file user.
void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request,
                         const JobSettingRules& rules);
// The request's headers, form values, monitoring data and no-proxy domains,
// one kind at a time or all four.
void CopyCustomHeaders(CPropertyDataBase& settings, const CTransferInfo& request);
void CopyPostData(CPropertyDataBase& settings, const CTransferInfo& request);
void CopyMftExtraData(CPropertyDataBase& settings, const CTransferInfo& request);
void CopyNoProxyDomains(CPropertyDataBase& settings, const CTransferInfo& request);
void CopyRequestMaps(CPropertyDataBase& settings, const CTransferInfo& request);

// The date folder of the local day ("%d%02d%02d"), followed by suffix.
std::wstring LocalDateFolder(const std::wstring& suffix);
// The request's data sub folder, else the date folder its target mode
// names; kept in the request, so that later runs and the stored request
// keep the folder of the first day. Empty when there is none.
std::wstring TakeDataSubFolder(CTransferInfo& request);
