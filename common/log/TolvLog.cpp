/*
 * Turns log calls that pass the switches into decorated entries for six daily files shared by the
 * whole process. An entry goes from Write through Writes and DecorateEntry to the virtual
 * AppendEntry, whose version here is AppendToKind. Names, open files and the folder live in one
 * ProcessState: Init opens the folder and names the files, while a file itself is opened by the
 * first entry that needs it or by OpenErrorFile. A kind's lock is taken before the folder's, and a
 * thread already inside these steps writes to standard error instead of waiting for itself.
 */
#include "common/log/TolvLog.h"

#include "common/log/LogFolder.h"
#include "common/log/TolvLogFile.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <shared_mutex>

namespace {

const std::string kLogFolderName = "TOLVANE";

// The error kinds, always written, cut each line to this many characters
// and count what they left out: whatever a line quotes from outside, one
// line grows them by a few KiB at most.
constexpr std::size_t kErrorLineCharacters = 2048;

bool IsErrorKind(int level)
{
    return level == LOG_LEVEL_ERROR || level == LOG_LEVEL_TRANSFER_ERROR;
}

// The entry less what lies past the bound (a UTF-8 text cut where a
// character starts), how much was left out, and its line end.
template <typename Char> std::basic_string<Char> CutErrorLine(const std::basic_string<Char>& text)
{
    // For 3000 wide characters ending in "\r\n", cut is 2048 and end is 2998, so the result is the
    // first 2048, "... (950 more)" and the line end. The text must be longer than the bound, which
    // CutsLine has checked.
    std::size_t cut = kErrorLineCharacters;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to the byte
    // that starts it.
    while (sizeof(Char) == 1 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::size_t end = text.size();
    while (end > cut && (text[end - 1] == Char('\r') || text[end - 1] == Char('\n')))
        --end;
    const std::string more = "... (" + std::to_string(end - cut) + " more)";
    return text.substr(0, cut) + std::basic_string<Char>(more.begin(), more.end()) + text.substr(end);
}

// Lines of the error kinds are cut; dumps (under a banner) are not. A line
// cut once, with room for the note of what was left out, is not cut again.
template <typename Char> bool CutsLine(int level, int flags, const std::basic_string<Char>& text)
{
    constexpr std::size_t kNoteRoom = 64;
    // The limit is 2048 + 64: a line of 2112 characters stays whole, one of 2113 is cut.
    return IsErrorKind(level) && (flags & LOG_FLAG_BANNER) == 0 &&
           text.size() > kErrorLineCharacters + kNoteRoom;
}

// A position in this table is the kind's index everywhere below. The file name formats, the
// banners and ProcessState::kinds follow the same order, so a new kind must take the same place in
// each, and kKindCount must grow with them.
constexpr std::array<int, 6> kLevels = {
    LOG_LEVEL_BASIC,        LOG_LEVEL_HTTP,  LOG_LEVEL_DEBUG,
    LOG_LEVEL_MFT_TRANSFER, LOG_LEVEL_ERROR, LOG_LEVEL_TRANSFER_ERROR,
};

constexpr std::array<const char*, 6> kFileNameFormats = {
    "%d-%02d-%02d_TOLVANE_BASIC.LOG", "%d-%02d-%02d_TOLVANE_HTTP.LOG",
    "%d-%02d-%02d_TOLVANE_DEBUG.LOG", "%d-%02d-%02d_TOLVANE_MFTTRANSFER.LOG",
    "%d-%02d-%02d_TOLVANE_ERROR.LOG", "%d-%02d-%02d_TOLVANE_TRANSFERERROR.LOG",
};

constexpr std::array<const wchar_t*, 6> kBanners = {
    L"",
    L"========================= HTTP Log Message =========================\r\n",
    L"========================= Debug Log Message =========================\r\n",
    L"========================= MFTTransfer Log Message =========================\r\n",
    L"========================= Error Log Message =========================\r\n",
    L"========================= Transfer Error Log Message =========================\r\n",
};

constexpr const wchar_t* kTrailer =
    L"\r\n-----------------------------------------------------------------------\r\n";

constexpr const wchar_t* kSendingSplit =
    L"\r\n\r\n========= Sending =======================================================\r\n\r\n";

constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

std::string InitialLogRoot()
{
    boost::system::error_code error;
    // This overload reports a failure in error instead of throwing, so the fallback below is
    // reached while ProcessState is being built.
    const boost::filesystem::path temp = boost::filesystem::temp_directory_path(error);
    // A temporary folder named by the environment that is missing or no
    // folder would lose every entry; fall back to the system's own.
    if (error || temp.empty())
        return "/tmp";
    return temp.string();
}

TolvLogTime ToLogTime(const boost::posix_time::ptime& now)
{
    const boost::gregorian::date day = now.date();
    const boost::posix_time::time_duration time = now.time_of_day();
    TolvLogTime result;
    result.year = static_cast<int>(day.year());
    result.month = static_cast<int>(day.month());
    result.day = static_cast<int>(day.day());
    result.hour = static_cast<int>(time.hours());
    result.minute = static_cast<int>(time.minutes());
    result.second = static_cast<int>(time.seconds());
    // Multiplied before dividing because both are integers: dividing first would turn every
    // fraction of a second into 0.
    result.microsecond = static_cast<int>(time.fractional_seconds() * 1000000 / time.ticks_per_second());
    return result;
}

// Whether the calling thread is inside the log's own steps.
thread_local bool t_insideLog = false;

} // namespace

// Built on first use so that writers running in other units' static
// initialisers find it ready.
struct CTolvLog::ProcessState {
    std::shared_mutex m_logPathMutex;
    std::string m_logPath = InitialLogRoot();
    std::array<LogKind, kKindCount> kinds;
    // Where the kinds' files open, and the root it was opened for: changed
    // under every kind's lock and this one, read under this one.
    std::mutex folderMutex;
    std::shared_ptr<const CLogFolder> folder;
    std::string folderRoot;
};

// Only the outermost marker on a thread clears the flag again, so the end of a nested one leaves
// the thread marked.
CTolvLog::CInsideLog::CInsideLog() : m_outermost(!t_insideLog)
{
    t_insideLog = true;
}

CTolvLog::CInsideLog::~CInsideLog()
{
    if (m_outermost)
        t_insideLog = false;
}

// Takes none of the log's locks, so it can run while this thread holds them.
void CTolvLog::WriteToStandardError(const std::wstring& entry)
{
    const std::string text = WideToUtf8(entry);
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    (void)written; // nowhere else to tell
}

std::shared_ptr<const CLogFolder> CTolvLog::CurrentLogFolder()
{
    const std::string root = GetLogPath();
    ProcessState& state = State();
    std::lock_guard<std::mutex> lock(state.folderMutex);
    // A folder opened for an earlier root is not handed out; Init takes the empty result as the
    // sign to open one under the new root. Callers must not hold folderMutex, which is locked
    // here.
    return state.folderRoot == root ? state.folder : nullptr;
}

CTolvLog::ProcessState& CTolvLog::State()
{
    static ProcessState state;
    return state;
}

CTolvLog::CTolvLog()
{
    Init();
}

CTolvLog::CTolvLog(const std::string& settingsFilePath, bool developerOnly)
    : m_settings(std::make_shared<CPropertyDataBase>()), m_developerOnly(developerOnly)
{
    // A missing or broken file keeps the defaults: every optional kind off.
    m_settings->LoadFromFile(settingsFilePath);
    Init();
}

CTolvLog::CTolvLog(std::shared_ptr<CPropertyDataBase> settings, bool developerOnly)
    : m_settings(std::move(settings)), m_developerOnly(developerOnly)
{
    Init();
}

// Without Init no folder is opened here, so entries rely on one that an earlier Init opened.
// AppendToKind still brings the file name up to date.
CTolvLog::CTolvLog(bool basic, bool http, bool debug, bool mftTransfer)
    : m_basic(basic), m_http(http), m_debug(debug), m_mftTransfer(mftTransfer)
{
}

CTolvLog::~CTolvLog() = default;

void CTolvLog::Write(int level, const std::wstring& text, int flags)
{
    std::wstring entry;
    const bool composed = CutsLine(level, flags, text) ? ComposeEntry(level, CutErrorLine(text), flags, entry)
                                                       : ComposeEntry(level, text, flags, entry);
    // Writes has refused every level that is not exactly one kind, so KindIndex gives 0 to 5 here,
    // not -1.
    if (composed)
        AppendEntry(KindIndex(level), entry);
}

void CTolvLog::Write(int level, const std::string& text, int flags)
{
    // Cut before the conversion, so an overlong line is not widened whole. The bound counts bytes
    // here and wide characters in the other overload.
    Write(level, CutsLine(level, flags, text) ? Utf8ToWide(CutErrorLine(text)) : Utf8ToWide(text), flags);
}

void CTolvLog::WriteLine(int level, const std::wstring& text)
{
    Write(level, text + L"\r\n", LOG_FLAG_TIME);
}

void CTolvLog::WriteLine(int level, const std::string& text)
{
    Write(level, text + "\r\n", LOG_FLAG_TIME);
}

void CTolvLog::WriteDump(int level, const std::wstring& text)
{
    Write(level, text, LOG_FLAGS_DUMP);
}

// This and the five methods after it skip the switches, the cut and the decoration: the entry goes
// to AppendEntry as given. Their numbers are places in kLevels.
bool CTolvLog::WriteBasicLog(const std::wstring& entry)
{
    return AppendEntry(0, entry);
}
bool CTolvLog::WriteHttpLog(const std::wstring& entry)
{
    return AppendEntry(1, entry);
}
bool CTolvLog::WriteDebugLog(const std::wstring& entry)
{
    return AppendEntry(2, entry);
}
bool CTolvLog::WriteMFTTransferLog(const std::wstring& entry)
{
    return AppendEntry(3, entry);
}
bool CTolvLog::WriteErrorLog(const std::wstring& entry)
{
    return AppendEntry(4, entry);
}
bool CTolvLog::WriteTransferErrorLog(const std::wstring& entry)
{
    return AppendEntry(5, entry);
}

void CTolvLog::UseBasicLog(bool use)
{
    m_basic = use;
}
void CTolvLog::UseHttpLog(bool use)
{
    m_http = use;
}
void CTolvLog::UseDebugLog(bool use)
{
    m_debug = use;
}
void CTolvLog::UseMFTTransferLog(bool use)
{
    m_mftTransfer = use;
}

// With an empty pointer the switches stay at their last values, since Writes refreshes them only
// from settings.
void CTolvLog::SetPropertyData(std::shared_ptr<CPropertyDataBase> settings)
{
    m_settings = std::move(settings);
}

std::wstring CTolvLog::GetSendingLogSplit()
{
    return kSendingSplit;
}

std::string CTolvLog::GetLogPath()
{
    ProcessState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.m_logPathMutex);
    return state.m_logPath;
}

void CTolvLog::SetLogPath(const std::string& path)
{
    {
        // The block releases the exclusive lock before Init, which reads the path through
        // GetLogPath and would otherwise lock the same mutex again on this thread.
        ProcessState& state = State();
        std::unique_lock<std::shared_mutex> lock(state.m_logPathMutex);
        state.m_logPath = path;
    }
    Init();
}

void CTolvLog::Init()
{
    std::string replaced;
    {
        const CInsideLog inside;
        // A step of the log that reports an error builds a new writer and so comes back here; it
        // must leave before reaching mutexes this thread already holds.
        if (inside.Nested())
            return;
        ProcessState& state = State();
        std::array<std::unique_lock<std::mutex>, kKindCount> locks;
        // An appending thread holds one kind's lock at a time, so taking all six here cannot end
        // in a circular wait with it. Two threads in Init take them in the same order.
        for (int i = 0; i < kKindCount; ++i)
            locks[i] = std::unique_lock<std::mutex>(state.kinds[i].mutex);

        // The folder held is kept while it is still in its place under the
        // root: one look, as every writer built comes here.
        const std::string root = GetLogPath();
        std::shared_ptr<const CLogFolder> folder = CurrentLogFolder();
        if (!folder || !folder->InPlace()) {
            folder = CLogFolder::Beneath(root, kLogFolderName);
            // None to be had: the kinds keep the folder and the names they have.
            if (!folder)
                return;
            if (folder->Path() != folder->NamedPath())
                replaced = folder->NamedPath() + " is not this user's own: the logs go to " + folder->Path();
            // Locked only now, as CurrentLogFolder above takes this mutex itself and it is not
            // recursive.
            std::lock_guard<std::mutex> lock(state.folderMutex);
            state.folder = folder;
            state.folderRoot = root;
        }
        const TolvLogTime now = GetLocalTime();
        for (int i = 0; i < kKindCount; ++i)
            state.kinds[i].NameDailyFile(i, now);
    }
    // Left until the locks and the marker are gone, or the line would go to standard error.
    // LogErrorLine runs Init again, which finds the folder just stored and, while that is in
    // place, has nothing to report.
    if (!replaced.empty())
        LogErrorLine(replaced);
}

bool CTolvLog::AppendEntry(int index, const std::wstring& entry)
{
    return AppendToKind(index, entry);
}

bool CTolvLog::AppendToKind(int index, const std::wstring& entry)
{
    const CInsideLog inside;
    // Tested before the kind's mutex is locked: this thread may hold it already and would wait
    // forever.
    if (inside.Nested()) {
        WriteToStandardError(entry);
        return true;
    }
    ProcessState& state = State();
    LogKind& kind = state.kinds[index];
    std::lock_guard<std::mutex> lock(kind.mutex);
    // Log files are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;

    // A long-running process moves to the new day's file at its first entry
    // of the day, not only when the next writer is built.
    const TolvLogTime now = GetLocalTime();
    // The date starts at 0, so the first entry names the file even when Init has not.
    if (kind.date != DateKey(now))
        kind.NameDailyFile(index, now);

    std::shared_ptr<const CLogFolder> folder;
    {
        std::lock_guard<std::mutex> folderLock(state.folderMutex);
        // Taken without comparing folderRoot: after a move to a root where no folder could be had,
        // entries go on into the former folder.
        folder = state.folder;
    }
    kind.OpenIn(folder);
    // Before any folder has been opened there is no file either; the entry is then dropped and the
    // result is still true.
    if (kind.file)
        kind.file->WriteLog(entry, 0);
    return true;
}

void CTolvLog::OpenErrorFile()
{
    // Comes before the marker, since Init returns at once on a marked thread.
    Init();
    const CInsideLog inside;
    if (inside.Nested())
        return;
    ProcessState& state = State();
    LogKind& kind = state.kinds[KindIndex(LOG_LEVEL_ERROR)];
    std::lock_guard<std::mutex> lock(kind.mutex);
    CScopedProcessFiles processFiles;
    std::shared_ptr<const CLogFolder> folder;
    {
        std::lock_guard<std::mutex> folderLock(state.folderMutex);
        folder = state.folder;
    }
    kind.OpenIn(folder);
}

bool CTolvLog::ComposeEntry(int level, const std::wstring& text, int flags, std::wstring& entry)
{
    if (!Writes(level))
        return false;
    entry = DecorateEntry(level, text, flags);
    return true;
}

bool CTolvLog::Writes(int level)
{
    // Read again at each call, so a changed setting counts from the next entry on and replaces
    // what the Use methods set.
    if (m_settings) {
        m_basic = m_settings->GetBasicLog();
        m_http = m_settings->GetHttpLog();
        m_debug = m_settings->GetDebugLog();
        m_mftTransfer = m_settings->GetMFTTransferLog();
        m_developer = m_settings->GetDeveloperLog();
    }
    // Stands before the switch, so it holds back the error kinds too. m_developer is set only from
    // settings; a developer-only writer without them writes nothing.
    if (!m_developer && m_developerOnly)
        return false;

    switch (level) {
    case LOG_LEVEL_BASIC:
        if (!m_basic)
            return false;
        break;
    case LOG_LEVEL_HTTP:
        if (!m_http)
            return false;
        break;
    case LOG_LEVEL_DEBUG:
        if (!m_debug)
            return false;
        break;
    case LOG_LEVEL_MFT_TRANSFER:
        if (!m_mftTransfer)
            return false;
        break;
    case LOG_LEVEL_ERROR:
    case LOG_LEVEL_TRANSFER_ERROR:
        break;
    default:
        return false;
    }
    return true;
}

std::wstring CTolvLog::DecorateEntry(int level, const std::wstring& text, int flags)
{
    std::wstring entry;
    if (flags & LOG_FLAG_TIME) {
        entry += FormatTimeStamp(GetLocalTime());
        entry += L'\t';
    }
    const int index = KindIndex(level);
    // Leaves out the basic kind (0) and a level that is no single kind (-1), which must not index
    // the table.
    if ((flags & LOG_FLAG_BANNER) && index > 0)
        entry += kBanners[index];
    entry += text;
    if (flags & LOG_FLAG_TRAILER)
        entry += kTrailer;
    return entry;
}

std::wstring CTolvLog::FormatTimeStamp(const TolvLogTime& time)
{
    // A month outside 1 to 12 is shown as "Jan" instead of indexing past the names.
    const int month = (time.month >= 1 && time.month <= 12) ? time.month : 1;
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", time.year,
                               kMonthNames[month - 1], time.day, time.hour, time.minute, time.second);
    // Continues at the terminating null, padded to six digits: 5 microseconds become ".000005".
    if (time.microsecond != 0 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - length, ".%06d", time.microsecond);
    return Utf8ToWide(text);
}

std::string CTolvLog::GetDailyFileName(int level, const TolvLogTime& time)
{
    const int index = KindIndex(level);
    if (index < 0)
        return std::string();
    char name[64];
    // LOG_LEVEL_ERROR on 7 March 2024 has index 4 and gives "2024-03-07_TOLVANE_ERROR.LOG".
    std::snprintf(name, sizeof name, kFileNameFormats[index], time.year, time.month, time.day);
    return name;
}

TolvLogTime CTolvLog::GetLocalTime()
{
    return ToLogTime(CTolvClock::LocalNow());
}

int CTolvLog::KindIndex(int level)
{
    for (int i = 0; i < kKindCount; ++i) {
        // Whole values are compared, not bits: LOG_LEVEL_BASIC | LOG_LEVEL_HTTP is 3, matches
        // nothing and gives -1.
        if (kLevels[i] == level)
            return i;
    }
    return -1;
}

int CTolvLog::DateKey(const TolvLogTime& time)
{
    // 7 March 2024 gives 20240307. Month and day stay below 100, so two dates never share a key.
    return time.year * 10000 + time.month * 100 + time.day;
}

std::string CTolvLog::GetLogFolder()
{
    if (const std::shared_ptr<const CLogFolder> folder = CurrentLogFolder())
        return folder->Path();
    // No folder is held for the current root, so this is the path one would be asked for; nothing
    // is created.
    return AppendPathToString(GetLogPath(), kLogFolderName);
}

// Changes the name only. A file still open under the old name is replaced by the next OpenIn. The
// caller holds the kind's mutex.
void CTolvLog::LogKind::NameDailyFile(int index, const TolvLogTime& now)
{
    name = GetDailyFileName(kLevels[index], now);
    date = DateKey(now);
}

bool CTolvLog::LogKind::NeedsOpening(const std::shared_ptr<const CLogFolder>& folder) const
{
    // The test for an empty file must come first, as the others use it. Folders are compared as
    // objects, so one opened again at the same path also makes the file reopen.
    return !file || !file->IsOpen() || file->Name() != name || file->Folder() != folder;
}

void CTolvLog::LogKind::OpenIn(const std::shared_ptr<const CLogFolder>& folder)
{
    if (folder && !name.empty() && NeedsOpening(folder))
        file = std::make_shared<CTolvLogFile>(folder, name);
}

// The temporary writer has no settings, so the error kind passes its switches. On a thread inside
// the log its Init does nothing and the line ends up on standard error.
void LogErrorLine(const std::string& text)
{
    CTolvLog().WriteLine(LOG_LEVEL_ERROR, text);
}

void LogErrorLine(const std::wstring& text)
{
    CTolvLog().WriteLine(LOG_LEVEL_ERROR, text);
}
