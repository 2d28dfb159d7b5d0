#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CLogFolder;
class CPropertyDataBase;
class CTolvLogFile;

// Log kinds, one bit each; each kind has its own daily file.
enum LOG_LEVEL_FLAGS {
    LOG_LEVEL_BASIC = 1,
    LOG_LEVEL_HTTP = 2,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_MFT_TRANSFER = 8,
    LOG_LEVEL_ERROR = 16,
    LOG_LEVEL_TRANSFER_ERROR = 32,
};

// Flag bits of CTolvLog::Write: what is written around the text.
enum LOG_ENTRY_FLAGS {
    LOG_FLAG_TIME = 1,    // time stamp and TAB in front
    LOG_FLAG_BANNER = 2,  // the kind's banner (none for the basic kind)
    LOG_FLAG_TRAILER = 4, // dashed trailer behind
    // A whole exchange (an HTTP request and its reply, a send report):
    // stamped, under the banner and closed by the trailer.
    LOG_FLAGS_DUMP = LOG_FLAG_TIME | LOG_FLAG_BANNER | LOG_FLAG_TRAILER,
};

// Local wall-clock time as the logs see it.
struct TolvLogTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0; // 0..999999
};

// The process log: six daily files, one per kind, in the folder "TOLVANE"
// under a log root shared by the whole process. Writers are cheap and are
// usually built per message; a writer on a settings object lets the settings
// decide which of the optional kinds are written. The folder is the
// process's own and private, held open, and every file opens beneath it
// (CLogFolder): where "TOLVANE" is not the process's user's own (another
// user made it first in a shared temporary folder, or a link stands there),
// a private folder beside it takes its place ("TOLVANE-<user id>").
class CTolvLog {
public:
    // No settings, all optional kinds off.
    CTolvLog();
    // Settings loaded from the given file (defaults when it is missing).
    explicit CTolvLog(const std::string& settingsFilePath, bool developerOnly = false);
    explicit CTolvLog(std::shared_ptr<CPropertyDataBase> settings, bool developerOnly = false);
    // Fixed switches, no settings; does not refresh the daily names.
    CTolvLog(bool basic, bool http, bool debug, bool mftTransfer);
    virtual ~CTolvLog();

    CTolvLog(const CTolvLog&) = delete;
    CTolvLog& operator=(const CTolvLog&) = delete;

    // Writes one entry of the kind `level` (exactly one LOG_LEVEL_FLAGS value)
    // decorated as the LOG_ENTRY_FLAGS bits ask. No line end is added.
    void Write(int level, const std::wstring& text, int flags);
    void Write(int level, const std::string& text, int flags);
    // One line: time stamp and TAB, the text, "\r\n".
    void WriteLine(int level, const std::wstring& text);
    void WriteLine(int level, const std::string& text);
    // One exchange as it is (LOG_FLAGS_DUMP); no line end is added.
    void WriteDump(int level, const std::wstring& text);
    // Whether an entry of the kind `level` would be written now: a caller
    // whose text is costly to make asks first.
    bool Writes(int level);

    // Append a finished entry to the kind's file; always true.
    bool WriteBasicLog(const std::wstring& entry);
    bool WriteHttpLog(const std::wstring& entry);
    bool WriteDebugLog(const std::wstring& entry);
    bool WriteMFTTransferLog(const std::wstring& entry);
    bool WriteErrorLog(const std::wstring& entry);
    bool WriteTransferErrorLog(const std::wstring& entry);

    // A writer with settings takes its switches from them at every Write.
    void UseBasicLog(bool use);
    void UseHttpLog(bool use);
    void UseDebugLog(bool use);
    void UseMFTTransferLog(bool use);
    void SetPropertyData(std::shared_ptr<CPropertyDataBase> settings);

    // Separator written when a transfer run begins.
    static std::wstring GetSendingLogSplit();

    // The log root (UTF-8). It starts as the system temporary folder.
    static std::string GetLogPath();
    // Sets the root and moves every kind to today's files under it.
    static void SetLogPath(const std::string& path);
    // The folder "TOLVANE" under the log root (UTF-8), or the one beside it
    // that took its place.
    static std::string GetLogFolder();
    // Creates the log folder and computes today's file names.
    static void Init();
    // Opens today's error file ahead of its first line, so that a line
    // written while the process is out of descriptors needs none of its own.
    static void OpenErrorFile();

    // The entry as the flags ask: time stamp and TAB, banner of `level`,
    // text, trailer.
    static std::wstring DecorateEntry(int level, const std::wstring& text, int flags);
    // "2024-Mar-07 14:03:22.125093"; no fraction when the microseconds are 0.
    static std::wstring FormatTimeStamp(const TolvLogTime& time);
    // "%d-%02d-%02d_TOLVANE_<KIND>.LOG" for the date of `time`; empty for a
    // level that is not exactly one kind.
    static std::string GetDailyFileName(int level, const TolvLogTime& time);

    // The local time the logs use: CTolvClock's (common/util/Clock.h), where
    // tests set it to see a day change without waiting for midnight.
    static TolvLogTime GetLocalTime();

protected:
    // One kind's current file: its name, the day the name was made for and
    // the open file, all guarded by the mutex.
    struct LogKind {
        std::mutex mutex;
        std::string name;
        int date = 0; // yyyymmdd of `name`; 0 before the first name
        std::shared_ptr<CTolvLogFile> file;

        // Names the file of kind `index` for the day of `now`.
        void NameDailyFile(int index, const TolvLogTime& now);
        // No file yet, a failed open, a file of an older name or of another
        // folder.
        bool NeedsOpening(const std::shared_ptr<const CLogFolder>& folder) const;
        // Opens the file of the name in the folder when it needs opening; a
        // file that could not be opened is tried again at the next entry.
        void OpenIn(const std::shared_ptr<const CLogFolder>& folder);
    };

    // Marks the calling thread as inside the log while the log opens its
    // folders and files under its locks: an entry those steps write
    // themselves (a refused link) goes to standard error instead, where it
    // would wait for those locks.
    class CInsideLog {
    public:
        CInsideLog();
        ~CInsideLog();
        CInsideLog(const CInsideLog&) = delete;
        CInsideLog& operator=(const CInsideLog&) = delete;
        bool Nested() const { return !m_outermost; }

    private:
        bool m_outermost;
    };
    static void WriteToStandardError(const std::wstring& entry);

    // The process's log folder for the current root; empty before one could
    // be had.
    static std::shared_ptr<const CLogFolder> CurrentLogFolder();

    static constexpr int kKindCount = 6;
    // 0..5 in the order basic, HTTP, debug, MFT transfer, error, transfer
    // error; -1 for anything but exactly one kind.
    static int KindIndex(int level);
    static int DateKey(const TolvLogTime& time);
    // Applies the switches and the developer gate; fills `entry` and returns
    // true when the entry is to be written.
    bool ComposeEntry(int level, const std::wstring& text, int flags, std::wstring& entry);

    const std::shared_ptr<CPropertyDataBase>& GetPropertyData() const { return m_settings; }

    // Where a finished entry of kind `index` goes: the process's daily files
    // here, a transfer's own files in the per-transfer log.
    virtual bool AppendEntry(int index, const std::wstring& entry);

private:
    struct ProcessState;
    static ProcessState& State();
    static bool AppendToKind(int index, const std::wstring& entry);

    std::shared_ptr<CPropertyDataBase> m_settings;
    std::atomic<bool> m_basic{false};
    std::atomic<bool> m_http{false};
    std::atomic<bool> m_debug{false};
    std::atomic<bool> m_mftTransfer{false};
    std::atomic<bool> m_developer{false};
    bool m_developerOnly = false;
};

// One line in the process's error log (CTolvLog().WriteLine(LOG_LEVEL_ERROR,
// text)): what failed, never a secret.
void LogErrorLine(const std::string& text);
void LogErrorLine(const std::wstring& text);
