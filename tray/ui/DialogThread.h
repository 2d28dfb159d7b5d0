#pragma once

// Pickers that run from a thread of their own and can be closed from
// outside. The toolkit's dialogs live on the GUI thread only: the picker's
// thread hands its dialog there and waits for the modal run to end; a close
// answers the request as cancelled at once and ends the modal run there.
// The objects are shared: the thread holds its picker until Entry returns.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CParentWindow;
class wxDialog;

class CDialogThreadBase : public std::enable_shared_from_this<CDialogThreadBase> {
public:
    CDialogThreadBase(std::wstring id, std::wstring defaultPath, std::wstring resource, bool websocket);
    virtual ~CDialogThreadBase();

    // Answers the request as a cancelled choice and ends the dialog, when
    // one is shown; otherwise nothing.
    virtual void CloseDialog() = 0;
    // Runs the picker to its end on the calling thread.
    virtual void Entry() = 0;

    // Starts the thread that runs Entry; once only (a later call does
    // nothing). False when the thread cannot start. The picker must be owned
    // by a shared pointer.
    bool Run();

    const std::wstring& GetId() const { return m_id; }

protected:
    using DialogMaker = std::function<std::unique_ptr<wxDialog>(CParentWindow* parent)>;

    // Shows the dialog the maker builds, modally on the GUI thread, and
    // waits for its end. True with the chosen paths (none when cancelled);
    // false when a close has answered for it.
    bool ShowDialog(const DialogMaker& make, std::vector<std::wstring>& chosen);
    void CloseWithAnswer(const std::wstring& answer);

    const std::wstring m_id;
    const std::wstring m_defaultPath;
    const std::wstring m_resource;
    const bool m_websocket;

private:
    void RunOnGuiThread(const DialogMaker& make, std::uint64_t run);
    void EndModalRun(std::uint64_t run);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<std::thread> m_thread;
    // The dialog in its modal run, owned by the GUI thread's run; read and
    // cleared under the mutex.
    wxDialog* m_dialog = nullptr;
    std::uint64_t m_run = 0;
    bool m_closed = false;
    bool m_finished = false;
    std::vector<std::wstring> m_chosen;
};

class COpenFileDialogThread : public CDialogThreadBase {
public:
    COpenFileDialogThread(std::wstring id, std::wstring defaultPath, std::wstring resource, bool websocket,
                          bool addOneFile, bool addEmptyFile, std::wstring allowExtension, bool useSignature);
    void CloseDialog() override;
    void Entry() override;

private:
    const bool m_addOneFile;
    const bool m_addEmptyFile;
    const std::wstring m_allowExtension;
    const bool m_useSignature;
};

class CDirDialogThread : public CDialogThreadBase {
public:
    CDirDialogThread(std::wstring id, std::wstring defaultPath, std::wstring resource, bool websocket,
                     bool addEmptyDirectory, bool addEmptyFile, std::int32_t largeModeCount,
                     bool isGetFolderSize, std::uint64_t maxFileSize, bool useSignature);
    void CloseDialog() override;
    void Entry() override;

private:
    const bool m_addEmptyDirectory;
    const bool m_addEmptyFile;
    const std::int32_t m_largeModeCount;
    const bool m_isGetFolderSize;
    const std::uint64_t m_maxFileSize;
    const bool m_useSignature;
};

class CDownloadPathDialogThread : public CDialogThreadBase {
public:
    CDownloadPathDialogThread(std::wstring id, std::wstring defaultPath, std::wstring resource,
                              bool websocket);
    void CloseDialog() override;
    void Entry() override;
};
