#pragma once

// The upload verbs of the test transfer server, on the paths under /up/ and
// the pre-signed route PUT /put/..., acted on with the state of
// UploadStore.h: per (transfer id, file id) the server keeps the bytes it
// received at their offsets and the slices it holds, assembles a file on its
// completion, and checks the order of the verbs. Every broken rule is written
// to the "violations" file, every verb it acted on to "events"
// (UploadRecord.h).
//
//   getServerInfo      answered as a job verb; starts a run of the transfer
//   getVerifyKey       code 0 when "_verifyKey" equals the query's
//                      verifyKey, else code 1
//   getFileInfo        registers the file: names, "file_neednewupload" (1 for
//                      a file it holds nothing of, or another file under the
//                      same ids), "file_skip" (1 for a file it has completed),
//                      "file_uploadid", "file_resumeinfo" from what it holds
//                      (counted in the file's own bytes: an encrypted last
//                      slice without its padding),
//                      "redirect_port", location tags; an attached file
//                      ("_isAttachFile") is stored whole, its length and its
//                      "_crc32"/"_md5" checked (codes 2, 3); a known upload
//                      id that differs: code 9
//   attachFile         stores the file part at "_start_offset"; the slice's
//                      digest fields are checked once it is whole (code 3);
//                      "file_etag" names the bytes held. With
//                      "_presigngedUrl" 1 and no file part: "file_presignedurl"
//                      (the second port's /put/ route, with a signature and
//                      this request's query) and "file_blockid"
//   PUT /put/...       replaces the slice's bytes, answers an "ETag" header;
//                      a wrong signature gets 403
//   attachFileSliceCompleted  code 0 for a slice held whole whose digest
//                      fields fit; else 2 or 3
//   attachFileCompleted  assembles the file: every byte held (else 2),
//                      "_filesize" and "_encryptFileSize" as registered (2),
//                      "_uploadId" and "_partETags" as given (9, 2); an
//                      encrypted file first gets code 11 with the server's
//                      own "encrypt_key", then its "_k"/"_i" open the stream
//                      (else 4); "_integrity_*" of the plain file (3). Codes
//                      2 to 4 drop what the server held of the file. A
//                      completed file answers 0 again without a second
//                      assembly.
//   uploadCompleted    recorded with its "_transferStatus"
// A merge upload ("_merge" 1) registers one record of size 0 that grows
// with its slices; a merged attachFile carries the bytes of the pieces that
// "_mergeFileInfo" lists (none for empty members and folders) and, once the
// slice is whole, each piece is written into its member file (MemberPath),
// empty members and folders created empty; the merged attachFileCompleted
// checks that every member it saw is whole (else 2) instead of assembling.
// Options of a verb besides VerbScript.h's, with its name as prefix:
//   getFileInfo.resume=record|parts|none  the form of "file_resumeinfo"
//                      (default record)
//   getFileInfo.uploadId=1       gives the file an upload id
//   getFileInfo.redirectPort=second|TEXT  "redirect_port": the second port,
//                      or the text as it stands
//   getFileInfo.newUpload=1      forgets what the server holds of the file
//   put.etag=none                the PUT reply carries no ETag header
//   attachFile.presigned=1       a form without a file part is answered as
//                      one with "_presigngedUrl" 1 (a relay does not pass
//                      that field on)
// Rules checked: getFileInfo before any data of a file; no data for a
// completed file; no completion before every byte; one completion per file
// (a repeat after the server answered file_skip is fine); nothing of a
// transfer after its uploadCompleted until its next getServerInfo; no
// uploadCompleted "complete" with a file registered in this run (since the
// transfer's last getServerInfo) not completed.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/server/FileWriteQueue.h"
#include "tests/server/ServerBehaviour.h"
#include "tests/server/ServerCrypto.h"
#include "tests/server/UploadStore.h"

namespace tolv::testserver {

struct MergePiece;

class UploadModel {
public:
    UploadModel(const ServerOptions& options, VerbCounter& counter);
    ~UploadModel();

    void SetPorts(const ListeningPorts& ports) { ports_ = ports; }
    std::shared_ptr<BodySink> SinkFor(const ServerRequest& head, const std::vector<FormPart>& partsBefore,
                                      const FormPart* data);
    ServerReply Answer(const ServerRequest& request);
    ServerReply AnswerPut(const ServerRequest& request);
    // A job verb on the upload routes.
    void NoteJobVerb(const ServerRequest& request, const std::string& action);

    struct Fields;

private:
    ServerReply GetFileInfo(const ServerRequest& request, const VerbScript& script, const Fields& fields);
    ServerReply AttachFile(const ServerRequest& request, const VerbScript& script, const Fields& fields);
    ServerReply AttachFileSliceCompleted(const ServerRequest& request, const VerbScript& script,
                                         const Fields& fields);
    ServerReply AttachFileCompleted(const ServerRequest& request, const VerbScript& script,
                                    const Fields& fields);
    ServerReply UploadCompleted(const ServerRequest& request, const VerbScript& script, const Fields& fields);
    ServerReply GetVerifyKey(const ServerRequest& request, const VerbScript& script, const Fields& fields);
    std::int64_t OrdinalOf(const ServerRequest& request, const std::string& verb);
    std::string ResumeInfo(const HeldFile& file, const std::string& form) const;
    std::string PresignedUrl(const ServerRequest& request, const Fields& fields,
                             const std::string& signature) const;
    // Assembles a file into its output; the code of the failure, or 0.
    int Assemble(const HeldFile& file, const ServerRequest& request, std::string& detail);
    const ServerKeyPair& KeyPair();
    // Writes the pieces of a whole merged slice into their member files
    // (with skipMemberFiles_ only counts them for the completion's check).
    void RebuildMembers(const Fields& fields, bool piecesRead, const std::vector<MergePiece>& pieces);
    // Whether every member of the merge record is whole; the members seen.
    bool MembersWhole(const std::string& transferId, const std::string& fileId, std::string& detail,
                      std::size_t& members);

    struct MemberState {
        std::uint64_t size = 0;
        bool folder = false;
        std::map<std::uint64_t, std::uint64_t> pieces; // start -> end, inclusive
    };

    UploadStore store_;
    FileWriteQueues writeQueues_;
    VerbCounter& counter_;
    ListeningPorts ports_;
    bool skipDigest_;
    bool skipMemberFiles_;
    bool skipDecrypt_;
    std::once_flag keyOnce_;
    std::unique_ptr<ServerKeyPair> keyPair_;
    std::atomic<std::uint64_t> serial_{0};
    std::mutex assemblingMutex_;
    std::set<std::pair<std::string, std::string>> assembling_;
    std::mutex membersMutex_;
    std::map<std::pair<std::string, std::string>, std::map<std::string, MemberState>> members_;
};

} // namespace tolv::testserver
