#pragma once

// What the slice requests of the sender threads share: the values one call
// derives from its item, the slice digest, the taking back of a failed
// attempt's bytes and the file fields of their error records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/constants/ErrorCodes.h"

class CFileSlice;
class CPropertyDataBase;
class CTransferError;
class CTransferManagerBaseThread;
class CUploadFileInfo;
class CUploadData;
class CUploadTransferItem;
struct TransferServerReply;

namespace upload_slice {

struct SliceCall {
    std::shared_ptr<CUploadFileInfo> file;
    std::shared_ptr<CFileSlice> slice;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // end - start + 1; 0 for an empty file.
    std::int64_t length = 0;
    // start / slice size + 1; 1 for an empty file.
    std::int32_t index = 1;
};

SliceCall Describe(const std::shared_ptr<CUploadFileInfo>& file, const CUploadTransferItem& item);

enum class DigestKind { None, Crc32, Md5, Sha1 };
// The kind named by the setting, whatever its case; None for anything else.
DigestKind DigestKindOf(const std::wstring& setting);
// Whether a slice digest is asked for: not a folder, not empty, client I/O
// on and a digest setting.
bool DigestWanted(const CPropertyDataBase& settings, const CUploadFileInfo& file);
// The digest of the slice's bytes (the local file from the start offset, or
// an encrypted slice's own copy from 0), stored in the slice; empty when
// none could be made. kind receives the kind.
std::wstring SliceDigest(const CPropertyDataBase& settings, const SliceCall& call, DigestKind& kind);
// "_crc32", "_md5", "_sha1": the digest in the field of its kind.
std::vector<std::pair<std::wstring, std::wstring>> DigestFields(DigestKind kind, const std::wstring& digest);

// The log lines of one attempt that sends a slice from `sent` bytes on: the
// debug line of its offsets, the basic "Upload Start" line, and the line of
// a failed exchange.
void LogSliceAttempt(CTransferManagerBaseThread& job, const std::string& uniqueId, const SliceCall& call,
                     std::int64_t sent);
void LogUploadStart(CTransferManagerBaseThread& job, const CUploadFileInfo& file, const SliceCall& call,
                    std::int64_t sent);
std::wstring AttachFileTransportLine(const std::wstring& url, const std::wstring& localPath,
                                     const SliceCall& call, std::int64_t sent, const std::wstring& message);

// A slice exchange that brought no accepted reply: true for the quiet end
// of a stopping job, false for a failure (a source that could not be read
// recorded as the read failure); empty when the reply is to be read.
std::optional<bool> UnacceptedSliceResult(CTransferManagerBaseThread& job, const TransferServerReply& reply,
                                          const CUploadData* upload, CTransferError& error);

// Takes a failed attempt's counted bytes back from the slice, the file and
// the job.
void TakeBackAttemptBytes(CTransferManagerBaseThread& job, CUploadFileInfo& file, CFileSlice& slice);

// File name, unique id and local path on the error.
void SetFileFields(CTransferError& error, const CUploadFileInfo& file);
// A digest that could not be made (the failure names the step).
void SetDigestFailure(CTransferManagerBaseThread& job, CTransferError& error, AgentFailure digest,
                      const std::wstring& function);
// "File access failed." with stop-retry: FileAccessCode::Open or Read.
void SetFileAccessFailure(CTransferManagerBaseThread& job, CTransferError& error, FileAccessCode code,
                          const std::wstring& function);
// The read-error form of a failed exchange: FileAccessCode::Read, stop-retry.
void SetReadFailure(CTransferManagerBaseThread& job, CTransferError& error, const std::wstring& function);

// The file of a slice item, or empty (and the debug line "<call>\t<id>\tErase
// FileInfo") when the job no longer lists it.
std::shared_ptr<CUploadFileInfo> ItemFile(CTransferManagerBaseThread& job, const CUploadTransferItem& item,
                                          const std::string& call);

// Multipart file part name of the local path: the path, or its last
// component when the settings hide client paths.
std::wstring FilePartName(const CPropertyDataBase& settings, const CUploadFileInfo& file);
std::wstring PartName(const CPropertyDataBase& settings, const std::wstring& path);

} // namespace upload_slice
