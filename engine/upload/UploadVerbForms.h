#pragma once

// The parts of the per-file upload verbs that a variant's requests share
// with the plain ones: the form fields, the code rows, the reading of an
// accepted reply. A variant builds its TransferServerVerb from these and
// states only what it adds or changes.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CryptoPP {
class RSAFunction;
}

class CPropertyDataBase;
class CTolvCURL;
class CTransferError;
class CTransferManagerBaseThread;
class CUploadFileInfo;
struct TransferServerReply;
struct TransferServerVerb;

namespace upload_slice {
struct SliceCall;
}

namespace upload_verbs {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// A per-file verb on the schedule worker's handle: to the file's relay URL
// or its first URL, the envelope, the fields, the file's post data (and
// custom values), "_public" last, the metadata protection, the time-out for
// the file's size.
TransferServerVerb FileVerb(const std::wstring& action, const CPropertyDataBase& settings,
                            const CUploadFileInfo& file, const std::shared_ptr<CTolvCURL>& curl,
                            Fields fields, bool withCustomValues);

// ---- getFileInfo ----
// The file's fields, "_orig_filename" to "_empty_folder".
Fields RegistrationFields(const CPropertyDataBase& settings, const CUploadFileInfo& file);
// Error type, step, base, the rows of codes 1 to 9 (code 7 sets wait) and
// the log lines naming the local path.
void SetRegistrationRows(TransferServerVerb& verb, CTransferManagerBaseThread& job,
                         const std::wstring& localPath, bool& wait);
// An accepted registration: the reply's names, paths, flags, ids and
// custom values on the file, the resume text and the server-info report.
// False (the error filled as a script error) when its redirect port is no
// port number.
bool ApplyRegistrationReply(CTransferManagerBaseThread& job, const CPropertyDataBase& settings,
                            const TransferServerReply& reply, const std::shared_ptr<CUploadFileInfo>& file,
                            std::wstring& resumeInfo, CTransferError& error);

// ---- attachFile ----
// "_transferId" to "_uploadId" (and "_encryptFileSize" for an encrypted
// file), for one attempt that resumes after sentBytes.
Fields AttachFileFields(const CPropertyDataBase& settings, const CUploadFileInfo& file,
                        const upload_slice::SliceCall& call, std::int64_t sentBytes,
                        const std::wstring& destination);
// The rows of codes 1, 2, 3, 8, 9 (after a second's wait) and 10.
bool AttachFileCodeRow(CTransferManagerBaseThread& job, std::int32_t code, CTransferError& error);

// ---- attachFileCompleted ----
// The file's fields, "_filepath" to "_encryptFileSize" (an encrypted file).
Fields CompletionFields(const CPropertyDataBase& settings, const CUploadFileInfo& file);
// Error type, step, base, the status report and in-flight count around
// every pass, the rows of codes 2 to 12 (code 7 sets wait) and the log
// lines naming the local path.
void SetCompletionRows(TransferServerVerb& verb, CTransferManagerBaseThread& job,
                       const std::wstring& localPath, std::uint64_t size, bool& wait);
// The server's public key of a code-11 reply; false when it is missing,
// does not load or is refused.
bool LoadServerKey(const std::wstring& text, CryptoPP::RSAFunction& key);
// The outcome of a completion request: accepted, the file is completed,
// stored and reported (true); else the error gets the file's fields and
// viaWait the server's wait answer (false).
bool FinishCompletion(CTransferManagerBaseThread& job, const std::shared_ptr<CUploadFileInfo>& file,
                      const TransferServerReply& reply, bool wait, CTransferError& error, bool& viaWait);
// The file fields of a failed completion or registration.
void SetFailedFileFields(CTransferError& error, const CUploadFileInfo& file, bool wait);

} // namespace upload_verbs
