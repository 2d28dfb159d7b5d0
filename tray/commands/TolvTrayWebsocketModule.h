#pragma once

// The tray's command dispatcher: one object per received message. Run parses
// the message, picks the action's row of the command table by name, reads its
// keys leniently and calls its handler; the handlers leave the immediate
// reply in the object. Each family of commands gives its rows from its own
// source file; adding a command is one row there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/json/JsonValue.h"

class CWebsocketSession;

class CTolvTrayWebsocketModule {
public:
    CTolvTrayWebsocketModule() = default;
    virtual ~CTolvTrayWebsocketModule() = default;

    // The immediate reply; with isFile set it is the path of a file whose
    // content answers instead.
    std::string Run(const std::string& message, const std::shared_ptr<CWebsocketSession>& session,
                    bool& isFile);

    // {"value":b} and, with a code other than 0, "error":code.
    static std::string GetJsonResult(bool value, std::int32_t errorCode);
    // {"value":b,key:text}.
    static std::string GetJsonResult(bool value, const std::wstring& key, const std::wstring& text);

    void Terminate();

    // User interface and desktop.
    void OpenFileDialog(const std::wstring& id, const std::wstring& path, const std::wstring& resource,
                        bool isAddOneFile, bool addEmptyFile, const std::wstring& allowExtension,
                        bool useSignature, bool isWebsocket);
    void DirDialog(const std::wstring& id, const std::wstring& defaultPath, const std::wstring& resource,
                   bool addEmptyDirectory, bool addEmptyFile, std::int32_t largeModeCount,
                   bool isGetFolderSize, std::uint64_t maxFileSize, bool useSignature, bool isWebsocket);
    void DownloadPathDialog(const std::wstring& id, const std::wstring& defaultPath,
                            const std::wstring& resource, bool isWebsocket);
    void AddLocalFiles(const std::wstring& id, const std::wstring& filePath, bool useSignature,
                       bool isWebsocket);
    void ShowDropZone(const WValue& request, const std::wstring& id);
    void HideDropZone(const std::wstring& id);
    bool ExistDropZone(const std::wstring& id);
    bool OpenAskResumeDialog(const WValue& request);
    void GetDownloadPath(const std::wstring& id);
    void GetTempDirectoryPath();
    bool ExecuteTempFile(const std::wstring& path);
    bool OpenFolder(const std::wstring& path);
    std::int32_t FileCount(const std::wstring& path);
    void ShowNumberFrame(std::int32_t frameType, bool isShow, const std::wstring& url,
                         const std::wstring& uniqueCode);
    void HideNumberFrame();
    bool InsertDirectoryMonitor(const std::wstring& monitorId, const std::wstring& uniqueId,
                                const std::wstring& monitoringPath, bool isSendFileInfo);
    bool InsertLastFolderMonitor(const std::string& transferId);
    std::wstring GetProxyUrlList(const std::wstring& url);

    // File-system queries and single items.
    void ExistFile(const std::wstring& path, bool isOrigin, const std::wstring& userId,
                   const std::wstring& password);
    void SameFile(const std::wstring& path, std::uint64_t size, const std::wstring& userId,
                  const std::wstring& password);
    void GetDiskCapacity(const std::wstring& path);
    void CheckNetworkDrive(const std::wstring& path);
    void CreateFile(const std::wstring& path, bool truncate);
    void CreateDirectories(const std::wstring& path);
    void CreateFolder(const std::wstring& param);
    void GetNumberingFileName(const std::wstring& path, const std::wstring& fileName);
    void RenameFile(const std::wstring& source, const std::wstring& newName);
    void CheckImageFile(const std::wstring& path);
    void RemoveDirectoryMonitor(const std::wstring& monitorId);
    void RemoveAllDirectoryMonitor();

    // Copy, cut and remove.
    void CopyFiles(const std::wstring& param);
    void CutFiles(const std::wstring& param);
    void RemoveFiles(const std::wstring& param);

    // File searches; their results go out as late replies.
    void FileSearchV1(const std::wstring& uuid, const std::wstring& uniqueId, const std::wstring& resultUrl,
                      const std::wstring& pattern, const std::wstring& path, bool caseInsensitive,
                      bool onlyFolder, const std::wstring& userId, const std::wstring& password,
                      bool oneShot);
    void FileSearchV2(const std::wstring& uuid, const std::wstring& uniqueId, const std::wstring& resultUrl,
                      const std::wstring& pattern, const std::wstring& path, bool caseInsensitive,
                      const std::wstring& userId, const std::wstring& password, bool oneShot);

    const std::string& GetReply() const { return m_reply; }

    // What a command's handler gets of its message.
    struct Call {
        const WValue& request;
        const std::wstring& uuid;
        const std::shared_ptr<CWebsocketSession>& session;
        // Set when the reply is the path of a file whose content answers.
        bool& isFile;
    };
    // One row of the command table.
    struct Command {
        const wchar_t* action;
        void (*run)(CTolvTrayWebsocketModule& module, const Call& call);
    };

private:
    // The row of that action, or null.
    static const Command* FindCommand(const std::wstring& action);
    // The families' rows, each from its own source file.
    static std::vector<Command> CoreCommands();
    static std::vector<Command> UiCommands();
    static std::vector<Command> FileSystemCommands();
    static std::vector<Command> SearchCommands();
    static std::vector<Command> TransferCommands();

    std::string m_reply;
};

// Parses with the dispatcher's rules: an object or array with nothing but
// blanks around it.
bool ParseTrayJson(WDocument& document, const std::wstring& text);
