#pragma once

// One management command from the cloud dispatch socket, run on a thread of
// its own: the command log line, the device-id gate, at most one handler of
// the action table, and the removal of the command from its creator's map as
// the thread's last act. Results go back through SendResult: encrypted over
// the cloud socket (socket-reply flag set) or posted to the command's
// "resultUrl".
//
// The object must be owned by a shared pointer before Run: the thread keeps
// its own share for the whole body, so a creator may drop the command while
// it runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/json/JsonValue.h"

namespace boost {
class thread;
}

class CCommandTable;

class CExecuteCommandThread : public std::enable_shared_from_this<CExecuteCommandThread> {
public:
    using EraseCommandCallback = std::function<bool(const std::wstring& uuid)>;
    using EraseSocketCommandCallback = std::function<void(const std::string& uuid)>;

    // The minimum "platformVersion" for the JSON answer of the default-path
    // commands.
    static constexpr const wchar_t* DEFAULT_PATH_JSON_VERSION = L"9.2.19.2808";
    // Attempts of a result post.
    static constexpr int RESULT_POST_ATTEMPTS = 14;

    CExecuteCommandThread(const std::wstring& userName, const WValue& command, bool socketReply);
    // The command as JSON text; a text that does not parse runs nothing.
    CExecuteCommandThread(const std::wstring& userName, const std::wstring& commandText, bool socketReply);
    ~CExecuteCommandThread();
    CExecuteCommandThread(const CExecuteCommandThread&) = delete;
    CExecuteCommandThread& operator=(const CExecuteCommandThread&) = delete;

    void SetEraseCommandCallback(EraseCommandCallback callback) { m_eraseCommand = std::move(callback); }
    void SetEraseWebsocketCommandCallback(EraseSocketCommandCallback callback)
    {
        m_eraseSocketCommand = std::move(callback);
    }
    // Tests: dispatch through another table than the agent's.
    void SetCommandTable(const CCommandTable* table) { m_table = table; }

    // Starts the thread once; false (and an error-log line) when it could not
    // start or the object is not owned by a shared pointer.
    bool Run();
    // Waits for the thread; refused (false) from the command's own thread.
    bool join();
    bool IsTrayCommand() const { return m_isTrayCommand; }
    // The thread body.
    void Entry();

    // Field by field as numbers: the first field that differs decides, a
    // missing field counts 0 and a pair that does not read as two numbers is
    // skipped.
    static bool CheckPlatformVersion(const std::wstring& version, const std::wstring& minimum);
    void CallbackEraseCommad(const std::string& uuid);

    // One result envelope to the socket or to "resultUrl"; true when handed
    // to the socket or when the post got a 2xx answer (its body then goes to
    // reply when given).
    bool SendResult(const std::wstring& result, std::wstring* reply = nullptr);
    bool SendResult(const wchar_t* result, std::wstring* reply = nullptr)
    {
        return SendResult(std::wstring(result), reply);
    }
    bool SendResult(bool success, std::wstring* reply = nullptr);
    static std::string GetJsonResult(bool value, const std::string& name, const std::string& text);
    static std::string GetJsonResult(bool value, std::int32_t error);

    const WValue& GetCommand() const { return m_command; }
    const std::wstring& GetUserName() const { return m_userName; }
    bool IsSocketReply() const { return m_socketReply; }

private:
    std::wstring EnvelopeText(const std::wstring& result) const;
    bool SendSocketAnswer(const std::wstring& envelope, const std::wstring& logged);
    bool PostResult(const std::wstring& envelope, const std::wstring& result, std::wstring* reply);
    void Dispatch(const std::wstring& action, const std::string& deviceId, const std::string& uniqueId,
                  const std::string& tempId, const std::wstring& platform, const std::wstring& paramText);

    std::shared_ptr<boost::thread> m_thread;
    WDocument m_command;
    EraseCommandCallback m_eraseCommand;
    EraseSocketCommandCallback m_eraseSocketCommand;
    bool m_socketReply;
    bool m_isTrayCommand = false;
    std::wstring m_userName;
    const CCommandTable* m_table = nullptr;
};
