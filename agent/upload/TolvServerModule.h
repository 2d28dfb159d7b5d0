#pragma once

// "/upload": receives the files that another agent (or a relay) uploads into
// this machine, speaking the upload verbs of the transfer-server protocol:
// getServerInfo, speedCheck, getFileInfo, attachFile, attachFileCompleted
// and getVerifyKey. One object per request; what spans the requests of one
// transfer lives in the static meta key and IV maps and in the per-file key
// store. Files are only ever opened, created, renamed and removed beneath
// the receive folder's own descriptor (CFolderHandle), never through a link.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/httpkit/TolvParser.h"
#include "common/constants/ErrorCodes.h"
#include "common/crypto/AesSizes.h"
#include "common/file/FolderHandle.h"
#include "common/file/TolvaneFile.h"
#include "common/settings/DuplicationFile.h"

class CTolvServerModule : public CTolvParser {
public:
    CTolvServerModule(const std::wstring& destPath, std::int64_t clientMaxBodySize);
    CTolvServerModule(const std::wstring& destPath, std::int64_t clientMaxBodySize,
                      const std::wstring& latitude, const std::wstring& longitude);
    // Closes the target file when it is still open.
    ~CTolvServerModule() override;

    // Reads the request; a declared body above the client maximum body size
    // is refused before anything is read.
    bool Parse(mg_connection* connection);
    // Runs the verb of "_action" and keeps its reply as the result. False
    // for an unknown verb or a request whose values are not usable.
    bool Run();

    bool Parsing(const char* data, std::uint64_t count) override;
    virtual std::wstring GetServerInfo();
    virtual std::wstring SpeedCheck();
    virtual std::wstring GetFileInfo();
    virtual std::wstring AttachFile();
    virtual std::wstring AttachFileCompleted();
    virtual std::wstring GetVerifyKey();
    // The slice bytes held in the body buffer.
    virtual bool WriteFile();
    // A body chunk that did not pass through the buffer.
    virtual bool WriteFile(const char* data, std::uint64_t size);
    // The whole file that a getFileInfo request carries, into the file of
    // that name beneath the receive folder.
    bool WriteFile(const std::string& name, std::uint64_t limit, std::uint64_t offset);

    std::wstring SetCustomError(const std::wstring& code, const std::wstring& message,
                                const std::wstring& detail, bool confirm, bool cancel);
    // Decrypts the stored file of that name in place (AES-256-CBC with the
    // module's key and IV); on failure the file is as received again.
    bool DecryptUploadFile(const std::string& name, bool removeTemporary);
    std::wstring RenameFile(const std::wstring& folder, const std::wstring& name, bool zipped,
                            eDuplicationFile policy, bool skipNumbering);
    // "true" when the verify-key server answers exactly "true" with a 2xx.
    std::string CheckVerifyKey(const std::wstring& url, const std::string& peerKey,
                               const std::string& ownKey);

    std::wstring GetFileCode() const { return m_fileCode; }
    bool CloseFile();
    void SetClientMaxBodySize(std::int64_t size) { m_clientMaxBodySize = size; }
    void SetEncryptIV(const unsigned char* iv);
    const unsigned char* GetEncryptIV() const { return m_encryptIV; }
    void SetEncryptKey(const unsigned char* key);
    const unsigned char* GetEncryptKey() const { return m_encryptKey; }
    std::uint64_t GetWrittenSize() const;
    void IncWrittenSize(std::uint64_t count);

    // Whether a meta key and IV are registered under this (encrypted)
    // transfer id.
    static bool HasMetaKey(const std::wstring& transferId);

protected:
    // One reply element: "<name>value</name>" and a line feed.
    static std::wstring Element(const std::wstring& name, const std::wstring& value);
    // The meta key and IV registered under the transfer id; false when none.
    static bool FindMetaKey(const std::wstring& transferId, unsigned char* key, unsigned char* iv);

    // Form values read as numbers. A value that is not a decimal number
    // refuses the request (logged); emptyAs, when given, stands for an empty
    // value.
    bool ReadUnsigned(const wchar_t* field, std::uint64_t& value, const std::uint64_t* emptyAs = nullptr);
    bool ReadPolicy(eDuplicationFile& policy);
    bool IsOn(const wchar_t* field) const { return GetValue(field) == L"1"; }
    // A path the peer names as a name beneath the receive folder ("" for
    // the folder itself); false (logged) when it leaves it. Links are not
    // looked at here: the receive folder's handle refuses them on use.
    bool ConfineName(const std::wstring& path, std::string& name) const;
    // The receive folder, opened at the first use; closed (logged) when it
    // cannot be opened.
    const CFolderHandle& ReceiveFolder() const;
    // The receive folder's path joined with a name; LoggedPath as a log line
    // quotes it (LogExcerpt).
    std::string FullPath(const std::string& name) const;
    std::string LoggedPath(const std::string& name) const;
    void Refuse(const std::string& reason);

    std::wstring m_fileCode = ReceiverCodeText(ReceiverCode::Success);
    std::wstring m_destPath;
    std::int64_t m_clientMaxBodySize;
    bool m_isFileData = false;
    CTolvaneFile m_file;
    mutable std::shared_mutex m_writtenSizeMutex; // also guards m_file
    std::uint64_t m_writtenSize = 0;
    mutable CFolderHandle m_receiveFolder;
    mutable bool m_receiveFolderTried = false;
    std::wstring m_latitude = L"0";
    std::wstring m_longitude = L"0";
    unsigned char m_encryptIV[AES_IV_LENGTH] = {};
    unsigned char m_encryptKey[AES_KEY_LENGTH] = {};
    // Set when a value of the request cannot be used: the request fails.
    bool m_refused = false;

    // The fields of the upload verbs (and the relay's) are copied up to
    // eight times (the peer's names go into the save path, the reply and
    // its UTF-8 form); any other field is never read.
    std::uint64_t WideCopiesOf(const std::wstring& name) const override;

    static std::mutex m_existFileMutex;

private:
    struct SliceTarget;
    // The target of the slice write from the form fields; false refuses.
    bool ReadSliceTarget(SliceTarget& target);
    // Opens and positions the target when it is not open yet (code set on
    // failure). Called with m_writtenSizeMutex held.
    bool OpenSliceTarget(const SliceTarget& target);
    void SplitMergedSlice(const std::string& mergeName, std::uint64_t origStart);
    std::wstring CompletionFailure(const std::wstring& code, const std::string& name, std::uint64_t expected);
    // The size of a regular file of that name (a link is none); false when
    // there is none.
    bool RegularFileSize(const std::string& name, std::uint64_t& size) const;

    // Meta key and IV: the process-wide maps, keyed by the encrypted id.
    static std::mutex m_metaMutex;
    static std::map<std::wstring, std::shared_ptr<std::string>> m_metaKeyList;
    static std::map<std::wstring, std::shared_ptr<std::string>> m_metaIvList;
    // The pair made at a transfer's first getServerInfo, by plain id.
    static std::map<std::wstring, std::pair<std::string, std::string>> m_metaByTransfer;
};
