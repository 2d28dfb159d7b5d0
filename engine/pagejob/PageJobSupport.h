#pragma once

// Small steps both programs' page jobs share.

#include "common/settings/DuplicationFile.h"

#include "common/json/JsonValue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CPropertyDataBase;
class CStringTable;
class CTransferBaseInfo;

// One error line of a page job: "<jobName>\t<transferId>\t<text>".
void LogPageJobError(const wchar_t* jobName, const std::string& transferId, const std::wstring& text);

// With automatic settings, the request's slice size and session count
// (when given) for the transfer's direction.
void ApplyRequestSlicing(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool upload);

// The request's socket time-outs into the settings; a virtual transfer
// touches no local files, no server files and no stores.
void ApplyPageTransferSettings(CPropertyDataBase& settings, const CTransferBaseInfo& request,
                               bool virtualTransfer);

// The desktop user's answers to the duplicate-name question ("type").
enum ePageDuplicateAnswer : std::int32_t {
    PAGE_ANSWER_OVERWRITE = 101,
    PAGE_ANSWER_RESUME = 102,
    PAGE_ANSWER_SAVE_AS = 103,
    PAGE_ANSWER_NUMBERED = 104,
    PAGE_ANSWER_SKIP = 105,
    PAGE_ANSWER_CANCEL = 5101,
};

// What a page download does with a taken name without asking: the
// request's policy, else the answer remembered for all files. 0: ask the
// desktop user; else PAGE_ANSWER_RESUME, _OVERWRITE, _SKIP or _NUMBERED.
std::int32_t PageDuplicateRule(eDuplicationFile policy, bool answerForAll, std::int32_t remembered);

// The page's texts (its language's resource) into the job's string table,
// made on first use; a resource that does not parse leaves the built-in
// texts.
void LoadPageTexts(std::shared_ptr<CStringTable>& table, const std::wstring& language,
                   const std::wstring& resource);

// The user a page transfer's resume-list rows are kept under, so that no
// other user reads or removes them: its requester's user id in decimal.
// Empty for a request of no local user, the name every row was kept under
// before (such rows stay readable for every user).
std::wstring ResumeListUser(std::int64_t requesterUid);

// The row that offers the page its unfinished transfer again, under its
// requester: the request's files, or noFiles when it has none.
void RecordPageDomain(const CTransferBaseInfo& request, const WValue* files, const wchar_t* noFiles);
// The same with the files' text as WriteJson wrote it.
void RecordPageDomainText(const CTransferBaseInfo& request, const std::wstring& files);
// Removes the transfer's row, and a row of the same transfer kept before
// rows were kept per user.
void RemovePageDomain(const CTransferBaseInfo& request);

// A copy of a key or IV of Size bytes; zeros for none.
template <std::size_t Size> std::array<unsigned char, Size> CopyKeyBytes(const unsigned char* bytes)
{
    std::array<unsigned char, Size> copy{};
    if (bytes)
        std::copy(bytes, bytes + Size, copy.begin());
    return copy;
}
