/*
 * Plays the server side of a sliced file upload: data goes to disk while a request still streams
 * in, and the verb is judged and answered afterwards. SinkFor picks the DataSink and draws the
 * request's ordinal; Answer and AnswerPut find that sink on the request again and take the byte
 * count and ordinal from it. What a file holds is kept in store_ as slices keyed by start offset.
 * The expected order is getFileInfo, then attachFile or a signed PUT for the slices,
 * attachFileCompleted and at last uploadCompleted; breaches are recorded as violations.
 */
#include "tests/server/UploadModel.h"
#include "tests/support/JsonQuote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace tolv::testserver {

using tolv::test::JsonQuoted;

namespace {

// Reads a decimal number from a form field or URL segment; missing, unreadable and too large text
// gives 0. The minus sign is tested first because std::stoull accepts it and wraps, so "-1" would
// become 18446744073709551615. Reading stops at the first character that is no digit: "12ab" gives
// 12.
std::uint64_t ToUnsigned(const std::string& text)
{
    if (text.empty() || text[0] == '-')
        return 0;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// "/put/<transfer id hex>/<file id hex>/<start>"; an empty file id leaves an
// empty segment, which the split drops.
bool ReadPutPath(const std::string& path, std::string& transferId, std::string& fileId, std::uint64_t& start)
{
    std::vector<std::string> segments = PathSegments(path);
    // Without a file id only three segments are left, so the empty one is put back at index 2:
    // "/put/6162//0" splits into put, 6162 and 0 and becomes put, 6162, "" and 0. The code below
    // can then rely on fixed positions.
    if (segments.size() == 3)
        segments.insert(segments.begin() + 2, std::string());
    if (segments.size() != 4)
        return false;
    transferId = FromHex(segments[1]);
    fileId = FromHex(segments[2]);
    start = ToUnsigned(segments[3]);
    return true;
}

// The length of the encrypted stream of a plain file of that size.
std::uint64_t EncryptedSize(std::uint64_t size)
{
    // Encryption pads to whole blocks of 16 bytes and adds at least one byte: 100 becomes 112, and
    // 96 also becomes 112. An empty file is the exception, it has no stream at all.
    return size == 0 ? 0 : size + 16 - size % 16;
}

// Adds n bytes that arrived at resumeOffset to the slice; false when they do
// not join the bytes it holds.
bool AddHeld(HeldSlice& slice, std::uint64_t resumeOffset, std::uint64_t n)
{
    // Data from the slice's first byte replaces the count, even when more was held before: the
    // slice is being sent anew.
    if (resumeOffset == slice.start) {
        slice.held = n;
        return true;
    }
    // Resuming inside or right at the end of the held bytes is fine, beyond them leaves a hole.
    // With start 100 and held 50, an offset of 150 joins, while 160 gives 60 > 50 and is refused.
    if (resumeOffset < slice.start || resumeOffset - slice.start > slice.held)
        return false;
    // The maximum keeps a short overlapping resend from shrinking the slice. With start 100 and
    // held 50, 30 bytes at 150 give 80, but 10 bytes at 120 would give 30, so 50 stays.
    slice.held = std::max(slice.held, resumeOffset - slice.start + n);
    return true;
}

// Makes the last level of the path only, so the parent has to exist. The result of mkdir is not
// looked at: when another thread makes the folder between the two calls, mkdir merely reports that
// it is there.
void MakeFolder(const std::string& path)
{
    // Looked for first: mkdir takes the parent folder's lock for writing even
    // when the folder is there, and every file's folder sits in one parent.
    struct stat present {};
    if (::stat(path.c_str(), &present) != 0)
        ::mkdir(path.c_str(), 0755);
}

// Streams the data of one request into the file at an offset; can stop
// reading after a scripted number of bytes.
class DataSink : public BodySink {
public:
    // Opens without O_TRUNC, because the slices of a file share one data file and a later request
    // must not wipe what earlier ones wrote. A dropAfter below 0 means no limit. A failed open is
    // not reported here; it shows as failed() at the first write that carries bytes.
    DataSink(const std::string& path, std::uint64_t offset, std::int64_t dropAfter, std::int64_t ordinal,
             std::function<void(std::uint64_t)> partial, std::shared_ptr<FileWriteQueue> queue = nullptr)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), offset_(offset),
          dropAfter_(dropAfter), ordinal_(ordinal), partial_(std::move(partial)), queue_(std::move(queue))
    {
    }
    ~DataSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The sink owns its descriptor and closes it once; a copy would close the same number a second
    // time, perhaps after another thread had been given it.
    DataSink(const DataSink&) = delete;
    DataSink& operator=(const DataSink&) = delete;

    bool Write(const char* data, std::size_t size) override
    {
        // Cuts the piece to what the script still allows. With dropAfter 10 and 6 bytes written, a
        // piece of 8 is cut to 4; the count then stands at 10 and the return below is false, which
        // stops the reading. As written_ cannot pass dropAfter_, the subtraction does not wrap.
        if (dropAfter_ >= 0)
            size = static_cast<std::size_t>(
                std::min<std::uint64_t>(size, static_cast<std::uint64_t>(dropAfter_) - written_));
        iovec piece{const_cast<char*>(data), size};
        if (!Put(&piece, 1, size))
            return false;
        return dropAfter_ < 0 || written_ < static_cast<std::uint64_t>(dropAfter_);
    }
    // Both pieces in one call: one turn in the file's queue, which the other
    // connections of an upload write through as well.
    bool Write(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize) override
    {
        // The limit has to be checked piece by piece, so a scripted drop goes through the base
        // class, which calls the one-piece Write for the first and then the second. A sink without
        // a descriptor goes the same way and fails in Put.
        if (dropAfter_ >= 0 || fd_ < 0)
            return BodySink::Write(first, firstSize, second, secondSize);
        iovec pieces[2] = {{const_cast<char*>(first), firstSize}, {const_cast<char*>(second), secondSize}};
        return Put(pieces, 2, firstSize + secondSize);
    }
    void Finish(bool complete) override
    {
        // Only a request that broke off reports here; a complete one is entered into the store by
        // the verb's answer. Sinks made without a callback leave the store untouched when they
        // break off.
        if (!complete && partial_)
            partial_(written_);
    }

    std::int64_t ordinal() const { return ordinal_; }
    std::uint64_t written() const { return written_; }
    bool failed() const { return failed_; }

private:
    // Writes size bytes of pieces after what is written, through the file's
    // queue when it has one; false (and failed) when they did not all go.
    bool Put(iovec* pieces, int count, std::size_t size)
    {
        // Nothing to write counts as success, even without an open file, so an empty body does not
        // mark the sink as failed.
        if (size == 0)
            return true;
        if (fd_ < 0) {
            failed_ = true;
            return false;
        }
        // The position follows from the sink's own count and not from a file pointer, so several
        // connections can fill different ranges of one file at the same time.
        const off_t at = static_cast<off_t>(offset_ + written_);
        const std::size_t put =
            queue_ ? queue_->Write(fd_, pieces, count, at) : WriteWhole(fd_, pieces, count, at);
        // A short write still counts the bytes that went out, so written() tells what is really in
        // the file before the sink is marked as failed.
        written_ += put;
        if (put < size) {
            failed_ = true;
            return false;
        }
        return true;
    }

    int fd_;
    std::uint64_t offset_;
    std::int64_t dropAfter_;
    std::int64_t ordinal_;
    std::function<void(std::uint64_t)> partial_;
    std::shared_ptr<FileWriteQueue> queue_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Null when the request had no sink or one of another type; the callers then take 0 bytes as
// received.
const DataSink* SinkOf(const ServerRequest& request)
{
    return dynamic_cast<const DataSink*>(request.sink.get());
}

} // namespace

// Whether every digest field the form carries (of crc32, md5, sha1, in that
// order of the names) fits length bytes of the file from start.
bool DigestsFit(const std::function<std::string(const std::string&)>& field, const char* const names[3],
                const std::string& path, std::uint64_t start, std::uint64_t length)
{
    const DigestKind kinds[] = {DigestKind::Crc32, DigestKind::Md5, DigestKind::Sha1};
    for (int i = 0; i < 3; ++i) {
        const std::string sent = field(names[i]);
        // A digest that was not sent is not checked, so a form without any digest field fits. The
        // file is read again for each kind that was sent.
        if (!sent.empty() && FileDigest(path, kinds[i], start, length) != sent)
            return false;
    }
    return true;
}

// The order has to match the kinds array in DigestsFit, crc32, md5, sha1: the names are paired
// with the kinds by index alone.
const char* const kSliceDigests[3] = {"_crc32", "_md5", "_sha1"};
const char* const kFileDigests[3] = {"_integrity_crc32", "_integrity_md5", "_integrity_sha1"};

// The decoded form fields of an upload verb.
struct UploadModel::Fields {
    // The request is held by reference and has to outlive this object, and the function Getter
    // returns points back into this object. The member request is declared first, and has to be,
    // because the other three are initialized through Text, which reads it.
    explicit Fields(const ServerRequest& request)
        : request(request), action(Text("_action")), transferId(Text("_transferId")), fileId(Text("_fileId"))
    {
    }
    std::string Text(const std::string& name) const { return request.Decoded(name); }
    std::function<std::string(const std::string&)> Getter() const
    {
        return [this](const std::string& name) { return Text(name); };
    }
    std::uint64_t Number(const std::string& name) const { return ToUnsigned(Text(name)); }
    bool Flag(const std::string& name) const { return Text(name) == "1"; }

    const ServerRequest& request;
    std::string action;
    std::string transferId;
    std::string fileId;
};

// One stretch of a small file packed into a merged slice. start and end are positions in the small
// file, both inclusive; mergeOffset is where the stretch begins in the upload's data file.
struct MergePiece {
    std::string name;
    std::string subFolder;
    std::uint64_t size = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t mergeOffset = 0;
    bool folder = false;
    // Folders and empty files are listed as pieces too but bring no bytes. The test of end against
    // start also keeps end - start + 1 from wrapping where callers compute it.
    bool Carries() const { return size != 0 && !folder && end >= start; }
};

namespace {

// The pieces "_mergeFileInfo" lists; false when it is not such a list. Each
// field is looked for once: a merged slice lists up to a hundred pieces.
bool ReadMergePieces(const std::string& text, std::vector<MergePiece>& pieces)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    // Text that does not parse leaves the document null, so this one test turns away both broken
    // JSON and JSON of another kind.
    if (!document.IsArray())
        return false;
    pieces.reserve(document.Size());
    for (const auto& entry : document.GetArray()) {
        if (!entry.IsObject())
            return false;
        const auto field = [&entry](const char* name) -> const rapidjson::Value* {
            const auto found = entry.FindMember(name);
            return found == entry.MemberEnd() ? nullptr : &found->value;
        };
        const rapidjson::Value* name = field("fileName");
        const rapidjson::Value* size = field("fileSize");
        const rapidjson::Value* start = field("startOffset");
        const rapidjson::Value* end = field("endOffset");
        const rapidjson::Value* mergeOffset = field("mergeOffset");
        const rapidjson::Value* subFolder = field("subFolder");
        const rapidjson::Value* folder = field("isFolder");
        // All seven fields are required, with strict types: IsUint64 refuses negative numbers,
        // fractions and numbers sent as strings. One bad entry makes the whole list unreadable,
        // though the pieces before it are already in the vector.
        if (!name || !name->IsString() || !size || !size->IsUint64() || !start || !start->IsUint64() ||
            !end || !end->IsUint64() || !mergeOffset || !mergeOffset->IsUint64() || !subFolder ||
            !subFolder->IsString() || !folder || !folder->IsBool())
            return false;
        MergePiece piece;
        piece.name = name->GetString();
        piece.subFolder = subFolder->GetString();
        piece.size = size->GetUint64();
        piece.start = start->GetUint64();
        piece.end = end->GetUint64();
        piece.mergeOffset = mergeOffset->GetUint64();
        piece.folder = folder->GetBool();
        pieces.push_back(std::move(piece));
    }
    return true;
}

// The pieces of a merged slice, read once per request.
struct SlicePieces {
    bool merge = false;
    bool read = false;
    std::vector<MergePiece> pieces;
};

// read tells whether the list could be parsed and stays false for a slice that is not merged, so
// it means something only together with merge.
SlicePieces PiecesOf(const UploadModel::Fields& fields)
{
    SlicePieces result;
    result.merge = fields.Flag("_merge");
    if (result.merge)
        result.read = ReadMergePieces(fields.Text("_mergeFileInfo"), result.pieces);
    return result;
}

// The bytes of the slice an attachFile names: none for a folder or an empty
// stream; for a merged slice the bytes of its pieces.
std::uint64_t SliceLength(const UploadModel::Fields& fields, const SlicePieces& merged)
{
    // For a merged slice the pieces alone decide and the form's offsets are not used. Pieces of 0
    // to 99 and 0 to 49 give 100 + 50 = 150 bytes.
    if (merged.merge) {
        std::uint64_t bytes = 0;
        for (const MergePiece& piece : merged.pieces)
            if (piece.Carries())
                bytes += piece.end - piece.start + 1;
        return bytes;
    }
    const std::uint64_t start = fields.Number("_orig_start_offset");
    const std::uint64_t end = fields.Number("_end_offset");
    // Offsets count in the stream that is sent, so an encrypted file is measured by its encrypted
    // size. The end offset is inclusive: 0 to 1048575 is 1048576 bytes.
    const std::uint64_t streamSize =
        fields.Flag("_encrypt") ? fields.Number("_encryptFileSize") : fields.Number("_filesize");
    return fields.Flag("_empty_folder") || streamSize == 0 || end < start ? 0 : end - start + 1;
}

} // namespace

UploadModel::UploadModel(const ServerOptions& options, VerbCounter& counter)
    : store_(options.stateDir), counter_(counter), skipDigest_(options.skipDigest),
      skipMemberFiles_(options.skipMemberFiles), skipDecrypt_(options.skipDecrypt)
{
    // A server keeps its key pair; made at the first encrypted completion,
    // its RSA key generation (a few tenths of a second) was timed as part
    // of that upload.
    if (options.keyAtStart)
        KeyPair();
}

UploadModel::~UploadModel() = default;

// Makes the pair at the first call, whichever thread comes first; others wait in call_once and
// then get the same pair. The reference stays good for the model's life, as keyPair_ is not
// replaced.
const ServerKeyPair& UploadModel::KeyPair()
{
    std::call_once(keyOnce_, [this] { keyPair_ = std::make_unique<ServerKeyPair>(); });
    return *keyPair_;
}

// A request that brought data had its number drawn in SinkFor, before the first byte. Drawing
// again here would count it twice and give the answer another ordinal than the sink was scripted
// with. Requests without a sink draw their number now.
std::int64_t UploadModel::OrdinalOf(const ServerRequest& request, const std::string& verb)
{
    const DataSink* sink = SinkOf(request);
    return sink ? sink->ordinal() : counter_.Next(verb);
}

// Chooses where a request's data goes before any of it is read. Null means that the data is not
// written by this model. The ordinal is drawn only once the route is known to take data, and it
// travels in the sink to the answer.
std::shared_ptr<BodySink> UploadModel::SinkFor(const ServerRequest& head,
                                               const std::vector<FormPart>& partsBefore, const FormPart* data)
{
    const std::vector<std::string> segments = PathSegments(head.path);
    if (segments.empty())
        return nullptr;
    if (segments[0] == "put" && head.method == "PUT") {
        std::string transferId, fileId;
        std::uint64_t start = 0;
        if (!ReadPutPath(head.path, transferId, fileId, start))
            return nullptr;
        const std::int64_t ordinal = counter_.Next("put");
        const VerbScript script(head, "put", ordinal);
        HeldFile file;
        auto slice = file.slices.end();
        // Find fills a local copy, so this check holds only for the moment. AnswerPut compares the
        // signature again before it counts the bytes.
        if (store_.Find(transferId, fileId, file))
            slice = file.slices.find(start);
        // Only a URL the server signed writes.
        if (slice == file.slices.end() || slice->second.signature.empty() ||
            slice->second.signature != head.Query("X-Signature"))
            return std::make_shared<DataSink>("/dev/null", 0, script.Number("dropAfter", -1), ordinal,
                                              nullptr);
        // A PUT that breaks off leaves the part as it was: storage takes
        // whole objects.
        const std::string path = DataPath(store_.folder(), transferId, fileId);
        // Writes at the slice's own start, since a PUT has no resume offset. The queue is looked
        // up by path, so uploads into the same data file go through the same one.
        return std::make_shared<DataSink>(path, start, script.Number("dropAfter", -1), ordinal, nullptr,
                                          writeQueues_.For(path));
    }
    if (segments[0] == "store" && head.method == "PUT") {
        // Plain storage of a whole body, the reference that benchmarks give
        // curl -T: written to disk like the upload routes' data.
        if (segments.size() != 2 || segments[1].empty() || segments[1][0] == '.')
            return nullptr;
        const std::string folder = store_.folder() + "/store";
        MakeFolder(folder);
        return std::make_shared<DataSink>(folder + "/" + segments[1], 0, -1, counter_.Next("store"), nullptr);
    }
    if (segments[0] != "up" || data == nullptr)
        return nullptr;

    // The request itself has no form fields yet while its body streams, so a copy is filled from
    // the parts read so far and decoded. The verb, ids and offsets therefore have to stand before
    // the file part in the form. emplace keeps the first value of a repeated name.
    ServerRequest form = head;
    form.parts = partsBefore;
    for (const FormPart& part : partsBefore)
        form.form.emplace(part.name, part.value);
    DecodeFields(form);
    const Fields fields(form);
    if (fields.action != "attachFile" && fields.action != "getFileInfo")
        return nullptr;
    const std::int64_t ordinal = counter_.Next(fields.action);
    const VerbScript script(head, fields.action, ordinal);
    // Has to come before the sink is built: open with O_CREAT makes the file but not its folder.
    MakeFolder(FileFolder(store_.folder(), fields.transferId, fields.fileId));
    const std::string path = DataPath(store_.folder(), fields.transferId, fields.fileId);
    // A file attached whole to its registration starts at byte 0. With no callback, a broken one
    // leaves the record as it was.
    if (fields.action == "getFileInfo")
        return std::make_shared<DataSink>(path, 0, script.Number("dropAfter", -1), ordinal, nullptr);

    const std::uint64_t start = fields.Number("_orig_start_offset");
    const std::uint64_t resume = fields.Number("_start_offset");
    const std::uint64_t length = SliceLength(fields, PiecesOf(fields));
    const std::int64_t index = static_cast<std::int64_t>(fields.Number("_index"));
    const std::string transferId = fields.transferId;
    const std::string fileId = fields.fileId;
    // Runs when an attachFile breaks off, long after SinkFor has returned, so all values are
    // captured by copy; the model itself has to outlive the sink. The bytes that arrived are
    // entered as held, which lets the next getFileInfo offer to resume after them: 300 bytes from
    // the slice's start leave held at 300.
    auto partial = [this, transferId, fileId, start, resume, length, index](std::uint64_t received) {
        store_.Change(transferId, fileId, [&](HeldFile& file, bool) {
            HeldSlice& slice = file.slices[start];
            slice.start = start;
            slice.length = length;
            slice.index = index;
            AddHeld(slice, resume, received);
        });
        store_.Event(UploadEvent{"attachFile", transferId, fileId, {}}
                         .Add("start", start)
                         .Add("resume", resume)
                         .Add("bytes", received)
                         .Add("broken", "1"));
    };
    return std::make_shared<DataSink>(path, resume, script.Number("dropAfter", -1), ordinal, partial,
                                      writeQueues_.For(path));
}

void UploadModel::NoteJobVerb(const ServerRequest& request, const std::string& action)
{
    const Fields fields(request);
    // The new run has to begin before files are registered: GetFileInfo stamps the current run on
    // them, and UploadCompleted looks only at files with that stamp.
    if (action == "getServerInfo")
        store_.BeginRun(fields.transferId);
    store_.Event(UploadEvent{action, fields.transferId, std::string(), {}});
}

ServerReply UploadModel::Answer(const ServerRequest& request)
{
    const Fields fields(request);
    const VerbScript script(request, fields.action, OrdinalOf(request, fields.action));
    // The end word is set by uploadCompleted and not empty from then on. A late verb is recorded
    // as a violation but still answered as usual.
    if (!store_.EndWord(fields.transferId).empty() && fields.action != "getVerifyKey")
        store_.Violation(fields.transferId, fields.fileId, fields.action + " after uploadCompleted");
    // A scripted answer comes before the model looks at the verb, so no slice or registration
    // changes here, although data the request brought is already in the file.
    if (script.ReplacesAnswer()) {
        store_.Event(UploadEvent{fields.action, fields.transferId, fields.fileId, {}}.Add("scripted", "1"));
        return ScriptedReply(request, script, {});
    }
    if (fields.action == "getFileInfo")
        return GetFileInfo(request, script, fields);
    if (fields.action == "attachFile")
        return AttachFile(request, script, fields);
    if (fields.action == "attachFileSliceCompleted")
        return AttachFileSliceCompleted(request, script, fields);
    if (fields.action == "attachFileCompleted")
        return AttachFileCompleted(request, script, fields);
    if (fields.action == "uploadCompleted")
        return UploadCompleted(request, script, fields);
    if (fields.action == "getVerifyKey")
        return GetVerifyKey(request, script, fields);
    return ScriptedReply(request, script, {});
}

ServerReply UploadModel::GetVerifyKey(const ServerRequest& request, const VerbScript& script,
                                      const Fields& fields)
{
    // The form field is the decoded one while the query parameter is taken from the URL, so
    // file_code 0 tells the client that the server read its fields correctly.
    const bool right = fields.Text("_verifyKey") == request.Query("verifyKey");
    store_.Event(
        UploadEvent{"getVerifyKey", fields.transferId, std::string(), {}}.Add("right", right ? "1" : "0"));
    return ScriptedReply(request, script, {{"file_code", right ? "0" : "1"}});
}

// Describes the held slices in one of two forms: a bare array of part numbers and tags for
// "parts", otherwise an object with the file and its byte ranges. Slices without bytes are left
// out, also those that merely got a signed URL.
std::string UploadModel::ResumeInfo(const HeldFile& file, const std::string& form) const
{
    std::string list;
    for (const auto& entry : file.slices) {
        const HeldSlice& slice = entry.second;
        if (slice.held == 0)
            continue;
        // The description speaks of the file's own bytes: an encrypted last
        // slice counts without its padding, and only whole when all of it
        // arrived.
        std::uint64_t length = slice.length;
        std::uint64_t held = slice.held;
        // With a file of 100 bytes and a last slice of 112 encrypted ones, length becomes 100. All
        // 112 held gives 100; 105 held gives 99, because a plain 100 would look finished while
        // padding is still missing. A slice that is nothing but padding has length 0.
        if (file.encrypt) {
            length = std::min<std::uint64_t>(length, file.size > slice.start ? file.size - slice.start : 0);
            held = slice.Complete() ? length : std::min<std::uint64_t>(held, length > 0 ? length - 1 : 0);
        }
        if (!list.empty())
            list += ",";
        if (form == "parts") {
            list += "{\"partNum\":" + std::to_string(slice.index) +
                    ",\"eTag\":" + JsonQuoted(slice.etag.empty() ? slice.blockId : slice.etag) +
                    ",\"size\":" + std::to_string(held) + "}";
        } else {
            // The end is inclusive, so a length of 0 would give start - 1, and wrap at start 0;
            // such a slice names its start instead.
            const std::uint64_t end = length == 0 ? slice.start : slice.start + length - 1;
            list += "{\"transferStartOffset\":" + std::to_string(slice.start) +
                    ",\"transferEndOffset\":" + std::to_string(end) +
                    ",\"totalTransferBytes\":" + std::to_string(held) +
                    ",\"transferCompleted\":" + (slice.Complete() ? "true" : "false") + "}";
        }
    }
    if (form == "parts")
        return "[" + list + "]";
    return "{\"transferId\":" + JsonQuoted(file.transferId) + ",\"fileName\":" + JsonQuoted(file.name) +
           ",\"fileSize\":" + std::to_string(file.size) + ",\"fileSliceList\":[" + list + "]}";
}

// Registers a file, or recognizes one registered before, and tells the client to skip it, resume
// it or send it anew. The decision is made inside one Change call and the result copied to held,
// so the reply describes a single state of the record.
ServerReply UploadModel::GetFileInfo(const ServerRequest& request, const VerbScript& script,
                                     const Fields& fields)
{
    const std::string name = fields.Text("_orig_filename");
    const std::uint64_t size = fields.Number("_filesize");
    const bool encrypt = fields.Flag("_encrypt");
    const bool folder = fields.Flag("_empty_folder");
    const std::string sentUploadId = fields.Text("_uploadId");
    const bool attach = fields.Flag("_isAttachFile");
    const DataSink* sink = SinkOf(request);
    const std::uint64_t received = sink ? sink->written() : 0;
    const std::string resumeForm = script.Get("resume", "record");

    int code = 0;
    bool newUpload = false;
    bool skip = false;
    HeldFile held;
    const int run = store_.Run(fields.transferId);
    store_.Change(fields.transferId, fields.fileId, [&](HeldFile& file, bool known) {
        const bool same = known && file.name == name && file.size == size && file.encrypt == encrypt &&
                          file.folder == folder;
        // The same file under another upload id is refused before anything in the record changes,
        // so the earlier upload can still go on. A client that sends no id is let through.
        if (same && !file.uploadId.empty() && !sentUploadId.empty() && sentUploadId != file.uploadId) {
            code = 9;
            return;
        }
        ++file.registrations;
        file.run = run;
        // Only a completed file with the same name, size, encryption and folder flag is skipped.
        // The note in skipped lets a later attachFileCompleted pass without a violation.
        skip = same && file.complete;
        file.skipped = skip;
        if (skip) {
            held = file;
            return;
        }
        // A known file without any slice has nothing to resume from and counts as new. The record
        // is then reset, except for its counters: registrations goes on counting across resets.
        newUpload = !same || file.slices.empty() || script.Get("newUpload") == "1";
        if (newUpload) {
            file.name = name;
            file.size = size;
            file.encrypt = encrypt;
            file.folder = folder;
            file.uploadId.clear();
            file.complete = false;
            file.slices.clear();
        }
        if (file.uploadId.empty() && script.Get("uploadId") == "1")
            file.uploadId = "upload-" + std::to_string(++serial_);
        if (attach) {
            // The data was written by the sink before this point, so only its length and digests
            // remain to be checked. When they fit, a single slice covering the whole stream
            // replaces all others. It gets no ETag, which the part list check in
            // AttachFileCompleted allows for.
            const std::uint64_t expected = encrypt ? fields.Number("_encryptFileSize") : size;
            if (received != expected) {
                code = 2;
            } else if (!DigestsFit(fields.Getter(), kSliceDigests,
                                   DataPath(store_.folder(), fields.transferId, fields.fileId), 0,
                                   expected)) {
                code = 3;
            } else {
                HeldSlice whole;
                whole.length = expected;
                whole.held = expected;
                whole.index = 1;
                file.slices = {{0, whole}};
            }
        }
        held = file;
    });
    if (attach && code == 2)
        store_.Violation(fields.transferId, fields.fileId, "attached data of another length");

    store_.Event(UploadEvent{"getFileInfo", fields.transferId, fields.fileId, {}}
                     .Add("code", std::to_string(code))
                     .Add("merge", fields.Text("_merge"))
                     .Add("name", name)
                     .Add("size", size)
                     .Add("encrypt", encrypt ? "1" : "0")
                     .Add("attached", attach ? std::to_string(received) : std::string())
                     .Add("newUpload", newUpload ? "1" : "0")
                     .Add("skip", skip ? "1" : "0")
                     .Add("resume", newUpload || skip ? std::string() : resumeForm));
    // An error reply carries the code alone, but the event above has been recorded with all
    // details either way.
    if (code != 0)
        return ScriptedReply(request, script, {{"file_code", std::to_string(code)}});

    const std::string newName = fields.Text("_newname").empty() ? name : fields.Text("_newname");
    const std::string folderName = fields.Text("_folder");
    TagList own = {
        {"file_code", "0"},
        {"file_origfilename", name},
        {"file_savefilename", newName},
        {"file_savepath", "/store/" + (folderName.empty() ? std::string() : folderName + "/") + newName},
        {"file_neednewupload", newUpload ? "1" : "0"},
        {"file_skip", skip ? "1" : "0"},
        {"server_host", "127.0.0.1"},
        {"server_id", "test-server"},
        {"server_groupid", "test-group"},
        {"server_latitude", "59.33"},
        {"server_longitude", "18.07"}};
    if (!held.uploadId.empty())
        own.emplace_back("file_uploadid", held.uploadId);
    const std::string redirectPort = script.Get("redirectPort");
    if (!redirectPort.empty())
        own.emplace_back("redirect_port",
                         redirectPort == "second" ? std::to_string(ports_.http2) : redirectPort);
    // Resume information goes only to a client that can use it: not for a new or skipped file, nor
    // when the script turns it off with "none".
    if (!newUpload && !skip && resumeForm != "none")
        own.emplace_back("file_resumeinfo", ResumeInfo(held, resumeForm));
    return ScriptedReply(request, script, own);
}

std::string UploadModel::PresignedUrl(const ServerRequest& request, const Fields& fields,
                                      const std::string& signature) const
{
    // Mirrors what ReadPutPath takes apart: ids in hex, then the slice's start, which is the key
    // the signature is stored under. The second port is used when there is one.
    std::string url = "http://" + ports_.address + ":" +
                      std::to_string(ports_.http2 > 0 ? ports_.http2 : ports_.http) + "/put/" +
                      HexText(fields.transferId) + "/" + HexText(fields.fileId) + "/" +
                      std::to_string(fields.Number("_orig_start_offset")) + "?X-Signature=" + signature;
    const std::string::size_type question = request.target.find('?');
    // The query of the original request is carried over to the PUT. It comes after X-Signature
    // because the first of a repeated name wins, so a parameter of that name cannot replace the
    // signature. A target that ends in "?" adds nothing.
    if (question != std::string::npos && question + 1 < request.target.size())
        url += "&" + request.target.substr(question + 1);
    return url;
}

ServerReply UploadModel::AttachFile(const ServerRequest& request, const VerbScript& script,
                                    const Fields& fields)
{
    const std::uint64_t start = fields.Number("_orig_start_offset");
    const std::uint64_t resume = fields.Number("_start_offset");
    const std::uint64_t end = fields.Number("_end_offset");
    const bool folder = fields.Flag("_empty_folder");
    const SlicePieces merged = PiecesOf(fields);
    const std::uint64_t length = SliceLength(fields, merged);
    const DataSink* sink = SinkOf(request);
    const std::uint64_t received = sink ? sink->written() : 0;
    // A signed URL is given only when the request brought no data itself and there is data to
    // send, so a folder does not get one.
    const bool presigned = (fields.Flag("_presigngedUrl") || script.Get("presigned") == "1") &&
                           request.Part("_file") == nullptr && !folder;

    int code = 0;
    bool known = false;
    bool wasComplete = false;
    bool completed = false;
    bool joins = true;
    std::string etag;
    std::string signature;
    std::string blockId;
    bool afterCompletion = false;
    store_.Change(fields.transferId, fields.fileId, [&](HeldFile& file, bool existed) {
        // The callback also runs for a file that had no record, so having one is not enough: only
        // getFileInfo raises registrations.
        known = existed && file.registrations > 0;
        afterCompletion = file.complete;
        if (!file.uploadId.empty() && fields.Text("_uploadId") != file.uploadId) {
            code = 9;
            return;
        }
        HeldSlice& slice = file.slices[start];
        // Read before the fields below are overwritten; the event uses it to show that a slice
        // already whole was sent again.
        wasComplete = slice.length > 0 && slice.Complete() && slice.held > 0;
        slice.start = start;
        slice.length = length;
        slice.index = static_cast<std::int64_t>(fields.Number("_index"));
        if (presigned) {
            // The serial number keeps signatures apart even if the random part repeats. Storing a
            // new signature ends the use of any earlier URL for this slice, since a slice holds
            // just one.
            signature = std::to_string(++serial_) + "x" + std::to_string(std::random_device()());
            blockId = "block-" + std::to_string(slice.index) + "-" + std::to_string(serial_.load());
            slice.signature = signature;
            slice.blockId = blockId;
            return;
        }
        // The nested minimums subtract without wrapping below 0. A slice at 1000 of 500 bytes
        // resumed at 1200 expects 500 - 200 = 300. A resume offset before the start expects all
        // 500, one past the end expects 0.
        if (received != length - std::min(length, resume - std::min(resume, start)))
            code = 3;
        joins = AddHeld(slice, resume, received);
        // The digests cover the whole slice, so they can be checked only once all of it is there,
        // also when it came in several requests. When they differ nobody can tell which bytes are
        // bad, so held goes back to 0 and the slice is sent from its start.
        if (code == 0 && slice.Complete() &&
            !DigestsFit(fields.Getter(), kSliceDigests,
                        DataPath(store_.folder(), fields.transferId, fields.fileId), start, length)) {
            code = 3;
            slice.held = 0;
        }
        completed = code == 0 && slice.Complete();
        if (completed) {
            // The count goes up with each tag given for this file, so a slice sent twice gets a
            // new tag and a part list that names the old one is noticed.
            etag = "etag-" + std::to_string(slice.index) + "-" + std::to_string(++file.etagCount);
            slice.etag = etag;
        }
    });
    if (!known)
        store_.Violation(fields.transferId, fields.fileId, "attachFile before getFileInfo");
    if (afterCompletion)
        store_.Violation(fields.transferId, fields.fileId, "attachFile after the file was completed");
    if (!joins)
        store_.Violation(fields.transferId, fields.fileId, "attachFile leaves a gap in its slice");
    // Code 3 stands for a wrong length and for wrong digests alike. Only the length breaks the
    // protocol, so it is worked out again here; a digest that differs is answered but not recorded
    // as a violation.
    if (!presigned && code == 3 && received != length - std::min(length, resume - std::min(resume, start)))
        store_.Violation(fields.transferId, fields.fileId,
                         "attachFile data of another length than its offsets");

    // Waits until the slice is whole and its digests fit, as the pieces are copied out of the data
    // file.
    if (completed && merged.merge)
        RebuildMembers(fields, merged.read, merged.pieces);
    store_.Event(UploadEvent{"attachFile", fields.transferId, fields.fileId, {}}
                     .Add("code", std::to_string(code))
                     .Add("merge", fields.Text("_merge"))
                     .Add("start", start)
                     .Add("resume", resume)
                     .Add("end", end)
                     .Add("bytes", received)
                     .Add("complete", completed ? "1" : "0")
                     .Add("wasComplete", wasComplete ? "1" : "0")
                     .Add("presigned", presigned ? "1" : "0"));
    if (code != 0)
        return ScriptedReply(request, script, {{"file_code", std::to_string(code)}});
    if (presigned)
        return ScriptedReply(request, script,
                             {{"file_code", "0"},
                              {"file_presignedurl", PresignedUrl(request, fields, signature)},
                              {"file_blockid", blockId}});
    return ScriptedReply(request, script, {{"file_code", "0"}, {"file_etag", etag}});
}

// Answers the PUT to a signed URL, whose bytes the sink has already written. The signature is
// compared again inside Change, because the slice may have been signed anew or cleared while the
// body streamed.
ServerReply UploadModel::AnswerPut(const ServerRequest& request)
{
    std::string transferId, fileId;
    std::uint64_t start = 0;
    ReadPutPath(request.path, transferId, fileId, start);
    const VerbScript script(request, "put", OrdinalOf(request, "put"));
    const DataSink* sink = SinkOf(request);
    const std::uint64_t received = sink ? sink->written() : 0;

    ServerReply reply;
    if (script.ReplacesAnswer()) {
        store_.Event(UploadEvent{"put", transferId, fileId, {}}.Add("start", start).Add("scripted", "1"));
        reply = ScriptedReply(request, script, {});
        return reply;
    }
    bool signed_ = false;
    bool afterCompletion = false;
    bool completed = false;
    bool wasComplete = false;
    std::string etag;
    store_.Change(transferId, fileId, [&](HeldFile& file, bool) {
        auto found = file.slices.find(start);
        if (found == file.slices.end() || found->second.signature.empty() ||
            found->second.signature != request.Query("X-Signature"))
            return;
        signed_ = true;
        afterCompletion = file.complete;
        HeldSlice& slice = found->second;
        wasComplete = slice.length > 0 && slice.Complete() && slice.held > 0;
        // Replaces the count and does not add to it: a PUT brings the slice's object from its
        // first byte and cannot resume.
        slice.held = received;
        completed = slice.Complete();
        // With the script's etag set to "none" the client gets no header and has to name the part
        // by its block id, so that id is stored as the tag which the completion compares.
        slice.etag = script.Get("etag") == "none"
                         ? slice.blockId
                         : "put-" + std::to_string(slice.index) + "-" + std::to_string(++file.etagCount);
        if (script.Get("etag") != "none")
            etag = slice.etag;
    });
    if (afterCompletion)
        store_.Violation(transferId, fileId, "PUT after the file was completed");
    store_.Event(UploadEvent{"put", transferId, fileId, {}}
                     .Add("start", start)
                     .Add("bytes", received)
                     .Add("signed", signed_ ? "1" : "0")
                     .Add("complete", completed ? "1" : "0")
                     .Add("wasComplete", wasComplete ? "1" : "0"));
    reply.status = signed_ ? 200 : 403;
    reply.reason = signed_ ? "OK" : "Forbidden";
    reply.body.text = signed_ ? std::string() : "signature does not match";
    // The quotes belong to the HTTP header only. The stored tag has none, and _partETags is
    // compared with the stored one.
    if (!etag.empty())
        reply.headers.emplace_back("ETag", "\"" + etag + "\"");
    reply.noReply = script.Get("noreply") == "1" || script.Has("dropAfter");
    reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
    return reply;
}

ServerReply UploadModel::AttachFileSliceCompleted(const ServerRequest& request, const VerbScript& script,
                                                  const Fields& fields)
{
    // Here _start_offset names the slice's own start and serves as its key; in attachFile the same
    // field is the resume offset.
    const std::uint64_t start = fields.Number("_start_offset");
    int code = 0;
    HeldFile file;
    const bool known = store_.Find(fields.transferId, fields.fileId, file);
    auto found = file.slices.find(start);
    if (!known || found == file.slices.end() || !found->second.Complete()) {
        code = 2;
        store_.Violation(fields.transferId, fields.fileId,
                         "attachFileSliceCompleted before the slice's bytes");
    } else if (!DigestsFit(fields.Getter(), kSliceDigests,
                           DataPath(store_.folder(), fields.transferId, fields.fileId), start,
                           found->second.length)) {
        code = 3;
    }
    store_.Event(UploadEvent{"attachFileSliceCompleted", fields.transferId, fields.fileId, {}}
                     .Add("code", std::to_string(code))
                     .Add("start", start));
    return ScriptedReply(request, script, {{"file_code", std::to_string(code)}});
}

// Turns the received data into the finished file and checks it. Returns 0, or 2 when the data
// cannot be kept, 3 when a whole-file digest differs and 4 when decryption fails, with the reason
// in detail. The caller has checked that every byte is there and holds the file's entry in
// assembling_.
int UploadModel::Assemble(const HeldFile& file, const ServerRequest& request, std::string& detail)
{
    const Fields fields(request);
    const std::string data = DataPath(store_.folder(), file.transferId, file.fileId);
    const std::string output = OutputPath(store_.folder(), file.transferId, file.fileId);
    if (file.folder) {
        std::remove(output.c_str());
        MakeFolder(output);
        return 0;
    }
    if (file.encrypt && !skipDecrypt_) {
        std::string key;
        std::string iv;
        // Key and IV come encrypted for the server's key pair and in Base64. The lengths are
        // checked because a wrong one would not fit the cipher: 32 bytes of key, 16 of IV.
        if (!KeyPair().Decrypt(Base64Decode(fields.Text("_k")), key) ||
            !KeyPair().Decrypt(Base64Decode(fields.Text("_i")), iv) || key.size() != 32 || iv.size() != 16) {
            detail = "the key does not open";
            return 4;
        }
        std::uint64_t plainLength = 0;
        // An empty file has no encrypted stream, so there is nothing to decrypt and an empty
        // output is made directly.
        if (file.size == 0) {
            std::fclose(std::fopen(output.c_str(), "wb"));
        } else if (!DecryptFile(data, EncryptedSize(file.size), output, key, iv, plainLength) ||
                   plainLength != file.size) {
            detail = "the stream does not decrypt to the file's size";
            return 4;
        }
    } else {
        // The bytes received are the file: keep them without a copy.
        if (::access(data.c_str(), F_OK) != 0)
            std::fclose(std::fopen(data.c_str(), "wb"));
        // Cuts off whatever a longer earlier upload left behind the file's end, then moves the
        // file in one step. With skipDecrypt_ an encrypted file comes this way too, and the output
        // then holds encrypted bytes.
        if (::truncate(data.c_str(), static_cast<off_t>(file.size)) != 0 ||
            std::rename(data.c_str(), output.c_str()) != 0) {
            detail = "the data cannot be kept";
            return 2;
        }
    }
    if (fields.Text("_check_integrity") == "1" &&
        !DigestsFit(fields.Getter(), kFileDigests, output, 0, file.size)) {
        detail = "a whole-file digest differs";
        // A plain file was moved, so it goes back to where the next slices are written. An
        // encrypted one was decrypted into a second file.
        if (!file.encrypt)
            std::rename(output.c_str(), data.c_str());
        return 3;
    }
    return 0;
}

ServerReply UploadModel::AttachFileCompleted(const ServerRequest& request, const VerbScript& script,
                                             const Fields& fields)
{
    HeldFile file;
    const bool known = store_.Find(fields.transferId, fields.fileId, file) && file.registrations > 0;
    UploadEvent event{"attachFileCompleted", fields.transferId, fields.fileId, {}};
    // Every return below goes through this function, so each completion leaves one event with its
    // final code. Details for the event have to be added before it is called.
    const auto answer = [&](int code, const TagList& more) {
        store_.Event(event.Add("code", std::to_string(code)));
        TagList own = {{"file_code", std::to_string(code)}};
        own.insert(own.end(), more.begin(), more.end());
        return ScriptedReply(request, script, own);
    };
    if (!known) {
        store_.Violation(fields.transferId, fields.fileId, "attachFileCompleted before getFileInfo");
        return answer(10, {});
    }
    // A repeated completion gets 0 without assembling again. It is a violation only when the
    // server had not told the client to skip the file.
    if (file.complete) {
        if (!file.skipped)
            store_.Violation(fields.transferId, fields.fileId, "a second completion of a completed file");
        event.Add("repeat", "1");
        return answer(0, {});
    }

    // A merge record is registered with size 0 and grows with its slices.
    const bool merge = fields.Flag("_merge");
    // Only the local copy takes the new size; it is what the checks below measure the slices
    // against.
    if (merge)
        file.size = fields.Number("_filesize");
    const std::vector<std::string> names = request.PartNames();
    const auto sliceSizeAt = std::find(names.begin(), names.end(), "_sliceSize");
    const auto mergeAt = std::find(names.begin(), names.end(), "_merge");
    if (merge)
        event.Add("mergeFields", std::to_string(std::count(names.begin(), names.end(), "_merge")))
            .Add("mergeAfterSliceSize", mergeAt > sliceSizeAt && sliceSizeAt != names.end() ? "1" : "0")
            .Add("partETags", fields.Text("_partETags"));
    const std::uint64_t streamSize = file.encrypt ? EncryptedSize(file.size) : file.size;
    std::string failure;
    int code = 0;
    // The checks go from cheap to costly and the first failure decides the code. An encrypted file
    // has to agree on both sizes: 100 plain bytes call for an encrypted size of 112.
    if (fields.Number("_filesize") != file.size ||
        (file.encrypt && fields.Number("_encryptFileSize") != streamSize)) {
        code = 2;
        failure = "size differs from the registration";
    } else if (!file.folder && !file.Covers(streamSize)) {
        code = 2;
        failure = "bytes missing";
        store_.Violation(fields.transferId, fields.fileId, "attachFileCompleted before every byte");
    } else if (!file.uploadId.empty()) {
        if (fields.Text("_uploadId") != file.uploadId) {
            code = 9;
            failure = "upload id differs";
        } else {
            rapidjson::Document parts;
            parts.Parse(fields.Text("_partETags").c_str());
            std::map<std::int64_t, std::string> sent;
            // Entries without a whole-number index and a text eTag are passed over, and text that
            // is no array leaves the map empty. Either shows up as a difference below.
            if (parts.IsArray())
                for (const auto& part : parts.GetArray())
                    if (part.IsObject() && part.HasMember("index") && part["index"].IsInt64() &&
                        part.HasMember("eTag") && part["eTag"].IsString())
                        sent[part["index"].GetInt64()] = part["eTag"].GetString();
            std::map<std::int64_t, std::string> given;
            // Two held parts under one number: the assembly could name only
            // one of them, whatever the part list says.
            bool numberShared = false;
            // A part that came without an ETag (a file attached whole to its
            // registration) has none to name.
            for (const auto& entry : file.slices) {
                const std::string& tag = entry.second.etag.empty() ? entry.second.blockId : entry.second.etag;
                // emplace refuses a second tag under a number already taken, which is how a shared
                // part number is found.
                if (!tag.empty() && !given.emplace(entry.second.index, tag).second)
                    numberShared = true;
            }
            if (numberShared) {
                code = 2;
                failure = "two parts share a part number";
                // Map equality needs the same numbers with the same tags, so a missing, an extra
                // and an outdated part all fail here, whatever order the client listed them in.
                store_.Violation(fields.transferId, fields.fileId, "two parts under one part number");
            } else if (sent != given) {
                code = 2;
                failure = "part ETags differ";
                store_.Violation(fields.transferId, fields.fileId, "_partETags differ from the parts' ETags");
            }
        }
    }
    // Asks for the key only when all else is in order, and returns before the slices could be
    // cleared: the client encrypts key and IV with the public key in the reply and repeats the
    // completion without sending data again.
    if (code == 0 && file.encrypt && !file.folder && (fields.Text("_k").empty() || fields.Text("_i").empty()))
        return answer(11, {{"encrypt_key", KeyPair().PublicText()}});

    if (code == 0) {
        std::lock_guard<std::mutex> lock(assemblingMutex_);
        // Marks the file as being assembled, since Assemble renames the data file and a second
        // completion would find it gone. The second one returns before the Change below, so it
        // does not clear slices that the first is still working on.
        if (!assembling_.insert({file.transferId, file.fileId}).second) {
            store_.Violation(fields.transferId, fields.fileId, "two completions of one file at once");
            return answer(2, {});
        }
    }
    std::size_t members = 0;
    if (code == 0 && merge) {
        // A merged upload has no single output file to assemble; it is complete when its members
        // are.
        if (!MembersWhole(file.transferId, file.fileId, failure, members))
            code = 2;
        event.Add("members", members);
    } else if (code == 0) {
        code = Assemble(file, request, failure);
        std::lock_guard<std::mutex> lock(assemblingMutex_);
        assembling_.erase({file.transferId, file.fileId});
    }
    if (code == 0 && merge) {
        std::lock_guard<std::mutex> lock(assemblingMutex_);
        assembling_.erase({file.transferId, file.fileId});
    }
    std::string sha256;
    if (code == 0 && !file.folder && !skipDigest_ && !merge)
        sha256 = FileDigest(OutputPath(store_.folder(), file.transferId, file.fileId), DigestKind::Sha256, 0,
                            file.size);
    // Clearing the slices after codes 2 to 4 makes the next getFileInfo treat the file as new.
    // Code 9 leaves them, as the bytes are fine and only the upload id was wrong.
    store_.Change(fields.transferId, fields.fileId, [&](HeldFile& changed, bool) {
        if (code == 0) {
            changed.complete = true;
            ++changed.completions;
        } else if (code >= 2 && code <= 4) {
            // The file is sent again from its first byte.
            changed.slices.clear();
        }
    });
    event.Add("sha256", sha256).Add("failure", failure);
    return answer(code, {});
}

// Takes the pieces of one finished slice out of the data file and notes which ranges of each
// member are held, which MembersWhole adds up later. A slice sent again writes the same ranges and
// replaces its own notes.
void UploadModel::RebuildMembers(const Fields& fields, bool piecesRead, const std::vector<MergePiece>& pieces)
{
    if (!piecesRead) {
        store_.Violation(fields.transferId, fields.fileId, "_mergeFileInfo is no list of pieces");
        return;
    }
    if (skipMemberFiles_) {
        // The slice is whole in the data file: its pieces count as held.
        std::lock_guard<std::mutex> lock(membersMutex_);
        auto& members = members_[{fields.transferId, fields.fileId}];
        for (const MergePiece& piece : pieces) {
            MemberState& member = members[piece.subFolder + "/" + piece.name];
            member.size = piece.size;
            member.folder = piece.folder;
            if (piece.Carries())
                member.pieces[piece.start] = piece.end;
        }
        return;
    }
    const std::string data = DataPath(store_.folder(), fields.transferId, fields.fileId);
    MakeFolder(FileFolder(store_.folder(), fields.transferId, fields.fileId) + "/members");
    const int in = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    // Held for the whole copy, so slices finishing at once on other connections take turns with
    // the member records.
    std::lock_guard<std::mutex> lock(membersMutex_);
    auto& members = members_[{fields.transferId, fields.fileId}];
    for (const MergePiece& piece : pieces) {
        const std::string path =
            MemberPath(store_.folder(), fields.transferId, fields.fileId, piece.subFolder, piece.name);
        MemberState& member = members[piece.subFolder + "/" + piece.name];
        member.size = piece.size;
        member.folder = piece.folder;
        if (piece.folder) {
            MakeFolder(path);
            continue;
        }
        // Opened even for a piece without bytes, so that an empty member still gets its file.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (piece.Carries() && in >= 0 && out >= 0) {
            // mergeOffset counts from the start of the data file, piece.start from that of the
            // member. Start 0, end 4095 and mergeOffset 8192 copy bytes 8192 to 12287 of the data
            // to bytes 0 to 4095 of the member.
            std::vector<char> buffer(piece.end - piece.start + 1);
            const ssize_t got =
                ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(piece.mergeOffset));
            // The range is noted only after all of it was read and written. A failed or short copy
            // leaves a gap that MembersWhole reports at the completion.
            if (got == static_cast<ssize_t>(buffer.size()) &&
                ::pwrite(out, buffer.data(), buffer.size(), static_cast<off_t>(piece.start)) == got)
                member.pieces[piece.start] = piece.end;
        }
        if (out >= 0)
            ::close(out);
    }
    if (in >= 0)
        ::close(in);
}

bool UploadModel::MembersWhole(const std::string& transferId, const std::string& fileId, std::string& detail,
                               std::size_t& count)
{
    std::lock_guard<std::mutex> lock(membersMutex_);
    const auto& members = members_[{transferId, fileId}];
    count = members.size();
    for (const auto& [key, member] : members) {
        // Folders and empty files need no bytes, but they are in the count, so an upload of
        // nothing else can be whole.
        if (member.folder || member.size == 0)
            continue;
        std::uint64_t reached = 0;
        // Walks the ranges by rising start and stops at the first gap. For a member of 100 bytes,
        // 0 to 39 and 40 to 99 reach 100; 0 to 39 and 50 to 99 stop at 40, which is too short. The
        // maximum lets overlapping ranges pass.
        for (const auto& [start, end] : member.pieces) {
            if (start > reached)
                break;
            reached = std::max(reached, end + 1);
        }
        if (reached < member.size) {
            detail = "member " + key + " is not whole";
            return false;
        }
    }
    // An upload for which no member was ever noted is not whole.
    return count > 0;
}

ServerReply UploadModel::UploadCompleted(const ServerRequest& request, const VerbScript& script,
                                         const Fields& fields)
{
    const std::string word = fields.Text("_transferStatus");
    // A file registered in an earlier run that was broken off may have been
    // registered again under another id: only this run's files count.
    const int run = store_.Run(fields.transferId);
    // Only the word "complete" claims that all files are done; with any other word unfinished
    // files are no violation.
    if (word == "complete")
        for (const HeldFile& file : store_.FilesOf(fields.transferId))
            if (!file.complete && file.run == run)
                store_.Violation(fields.transferId, file.fileId,
                                 "uploadCompleted complete before this file completed");
    // An empty status is stored as "?", because Answer takes an empty end word to mean that the
    // transfer is still open.
    store_.SetEndWord(fields.transferId, word.empty() ? std::string("?") : word);
    store_.Event(UploadEvent{"uploadCompleted", fields.transferId, std::string(), {}}
                     .Add("status", word)
                     .Add("files", fields.Text("_fileInfoList")));
    return ScriptedReply(request, script, {});
}

} // namespace tolv::testserver
