#pragma once

// The page actions that start and follow page uploads and downloads through
// the transfer dispatcher, written once for both transports. A start only
// queues its work item; the page polls the job's state.

#include <cstdint>
#include <memory>
#include <string>

#include "common/json/JsonValue.h"
#include "common/system/LocalUser.h"
#include "engine/pagejob/PageStateText.h"

#include <optional>

class CPageTransferDispatcher;

// The dispatcher the page actions use, as the agent's start-up (or a test)
// installed it; empty, with one error line, when none is: the page's
// transfer actions then fail.
std::shared_ptr<CPageTransferDispatcher> PageDispatcher();
// Empty takes the installed dispatcher out again.
void InstallPageTransferDispatcher(std::shared_ptr<CPageTransferDispatcher> dispatcher);

// What a module knows of the page for the request record.
struct PageRequester {
    std::string origin;
    std::string referer;
    std::wstring userName;
    // The local user who sent the request (empty: not found, refused): the
    // transfer's local files are used with that user's rights.
    std::optional<LocalUser> sender;
};

enum class PageTransferKind { Upload, Download };

// "upload", "download", "immediateOpen": true when the start was queued;
// otherwise false with an error code (2 or 3) or 0. paramsText becomes the
// request parameters text; the request record takes it and params, the
// document parsed from it, rather than copying and parsing it again (both
// are left empty once the record is made).
bool StartPageUpload(WDocument&& params, std::wstring&& paramsText, const PageRequester& page,
                     std::int32_t& code);
bool StartPageDownload(WDocument&& params, std::string&& paramsText, const PageRequester& page,
                       std::int32_t& code);
bool StartPageDownload(WDocument&& params, std::wstring&& paramsText, const PageRequester& page,
                       std::int32_t& code);
bool StartImmediateOpen(const WValue& params, const PageRequester& page, std::int32_t& code);

// The actions that name a transfer act only on the sender's own transfers
// (root and the agent's user: on all); another user's transfer is no
// transfer to them, and a sender that is not known has none.
//
// "uploadState", "downloadState": false for another action or an unknown id;
// otherwise true, with the job's document, or an empty one while the start
// is queued. The document is in UTF-8, as it is sent, in its pieces.
bool ReadPageTransferState(PageTransferKind kind, const WValue& params, const wchar_t* action,
                           const std::optional<LocalUser>& sender, PageStateText& document);
// "uploadPause", "uploadCancel" and the download forms: false for another
// action (nothing queued); otherwise true, with hasTransferId telling whether
// a job has the id (only then is the item queued).
bool PauseOrCancelPageTransfer(PageTransferKind kind, const WValue& params, const wchar_t* action, bool pause,
                               const std::optional<LocalUser>& sender, bool& hasTransferId);
// "addUploadFiles": true when the batch was handed to the running upload,
// which only its own sender (or root, or the agent's user) may add to.
bool AddPageUploadFiles(const WValue& params, const std::wstring& paramsText,
                        const std::optional<LocalUser>& sender);
