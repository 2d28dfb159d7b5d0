/*
 * Drives the process log through real files under a temporary root and compares their bytes. The
 * fixture holds the clock at one moment, which makes file names and stamps known ahead; a test
 * moves time by assigning to Now(). An entry passes the gate for its level, gets the layout its
 * flag bits ask for, and is appended to that day's file of its kind. The log root is static state
 * shared by the writers, so a test that points it at another temporary folder sets it back before
 * it ends.
 */
#include "common/log/TolvLog.h"

#include "common/log/TolvLogFile.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

// The default time of day is the one spelled out in the expected stamps, 14:03:22.125093, so a
// changed default breaks those comparisons.
TolvLogTime At(int year, int month, int day, int hour = 14, int minute = 3, int second = 22,
               int microsecond = 125093)
{
    return tolv::test::LogTime(year, month, day, hour, minute, second, microsecond);
}

// The trailer opens with a line break of its own. After a text that already ends in "\r\n" it
// therefore leaves an empty line before the dashes.
const std::wstring kTrailer =
    L"\r\n-----------------------------------------------------------------------\r\n";

// Points the process log at a fresh folder on a fixed day, 2024-03-07.
class TolvLogTest : public tolv::test::FixedClockLogTest {
protected:
    TolvLogTest() : FixedClockLogTest(At(2024, 3, 7)) {}

    // Assumes the usual folder name. Where the log may have settled on another folder, a test has
    // to ask GetLogFolder() instead.
    std::string LogFile(const std::string& name) const { return root.path() + "/TOLVANE/" + name; }

    // Turns on the four optional kinds. The two error kinds need no switch, and the developer
    // switch is left alone.
    static std::shared_ptr<CPropertyDataBase> AllSwitchesOn()
    {
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetBasicLog(true);
        settings->SetHttpLog(true);
        settings->SetDebugLog(true);
        settings->SetMFTTransferLog(true);
        return settings;
    }
};

TEST_F(TolvLogTest, EachKindHasItsOwnDailyFile)
{
    const struct {
        int level;
        const char* name;
    } cases[] = {
        {LOG_LEVEL_BASIC, "2024-03-07_TOLVANE_BASIC.LOG"},
        {LOG_LEVEL_HTTP, "2024-03-07_TOLVANE_HTTP.LOG"},
        {LOG_LEVEL_DEBUG, "2024-03-07_TOLVANE_DEBUG.LOG"},
        {LOG_LEVEL_MFT_TRANSFER, "2024-03-07_TOLVANE_MFTTRANSFER.LOG"},
        {LOG_LEVEL_ERROR, "2024-03-07_TOLVANE_ERROR.LOG"},
        {LOG_LEVEL_TRANSFER_ERROR, "2024-03-07_TOLVANE_TRANSFERERROR.LOG"},
    };
    CTolvLog log(AllSwitchesOn());
    for (const auto& c : cases)
        log.Write(c.level, std::string("entry ") + c.name + "\r\n", 0);
    for (const auto& c : cases)
        EXPECT_EQ(ReadWholeFile(LogFile(c.name)), std::string("entry ") + c.name + "\r\n");
    // Counting the entries catches a stray file that the comparisons by name would miss: six
    // kinds, six files.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() + "/TOLVANE"), fs::directory_iterator()), 6);
}

TEST_F(TolvLogTest, DailyFileNamesPadMonthAndDay)
{
    EXPECT_EQ(CTolvLog::GetDailyFileName(LOG_LEVEL_ERROR, At(2024, 3, 7)), "2024-03-07_TOLVANE_ERROR.LOG");
    EXPECT_EQ(CTolvLog::GetDailyFileName(LOG_LEVEL_HTTP, At(2025, 12, 31)), "2025-12-31_TOLVANE_HTTP.LOG");
    // Level 3 is 1 and 2 together, which is no single kind, so there is no file name for it.
    EXPECT_EQ(CTolvLog::GetDailyFileName(3, At(2025, 12, 31)), "");
}

TEST_F(TolvLogTest, DefaultWriterWritesOnlyErrorKinds)
{
    CTolvLog log;
    // These are the six kinds by number. Without settings the writer lets through 16 and 32 and
    // drops the four below them.
    for (int level : {1, 2, 4, 8, 16, 32})
        log.Write(level, L"x", 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path() + "/TOLVANE"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"2024-03-07_TOLVANE_ERROR.LOG",
                                            "2024-03-07_TOLVANE_TRANSFERERROR.LOG"}));
}

TEST_F(TolvLogTest, SettingsSwitchesAreReadAtEveryWrite)
{
    const struct {
        int level;
        // A pointer to the setter lets one loop flip a different switch for each kind.
        void (CPropertyDataBase::*set)(bool);
        const char* name;
    } cases[] = {
        {LOG_LEVEL_BASIC, &CPropertyDataBase::SetBasicLog, "2024-03-07_TOLVANE_BASIC.LOG"},
        {LOG_LEVEL_HTTP, &CPropertyDataBase::SetHttpLog, "2024-03-07_TOLVANE_HTTP.LOG"},
        {LOG_LEVEL_DEBUG, &CPropertyDataBase::SetDebugLog, "2024-03-07_TOLVANE_DEBUG.LOG"},
        {LOG_LEVEL_MFT_TRANSFER, &CPropertyDataBase::SetMFTTransferLog, "2024-03-07_TOLVANE_MFTTRANSFER.LOG"},
    };
    for (const auto& c : cases) {
        auto settings = std::make_shared<CPropertyDataBase>();
        // The writer is built while the switch is still off. "on;" can reach the file only if the
        // switch is looked up at the time of the write, and "off again;" stays out for the same
        // reason.
        CTolvLog log(settings);
        log.Write(c.level, "off;", 0);
        (settings.get()->*c.set)(true);
        log.Write(c.level, "on;", 0);
        (settings.get()->*c.set)(false);
        log.Write(c.level, "off again;", 0);
        EXPECT_EQ(ReadWholeFile(LogFile(c.name)), "on;") << c.name;
    }
}

TEST_F(TolvLogTest, SettingsOverrideTheWritersOwnSwitches)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    CTolvLog log(settings);
    // While settings are attached they decide alone, so this call has no effect on the next write.
    log.UseBasicLog(true);
    log.Write(LOG_LEVEL_BASIC, "dropped", 0);
    EXPECT_FALSE(fs::exists(LogFile("2024-03-07_TOLVANE_BASIC.LOG")));

    // With the settings taken away the writer's own switches count. The switch is set again
    // afterwards, so the test does not depend on whether the earlier call was remembered.
    log.SetPropertyData(nullptr);
    log.UseBasicLog(true);
    log.Write(LOG_LEVEL_BASIC, "kept", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_BASIC.LOG")), "kept");
}

TEST_F(TolvLogTest, FourSwitchWriterUsesItsSwitches)
{
    // The arguments stand in the order basic, HTTP, debug, MFT transfer, which is also the order
    // of levels 1, 2, 4 and 8 below.
    CTolvLog log(false, true, false, true);
    for (int level : {1, 2, 4, 8})
        log.Write(level, "x", 0);
    EXPECT_FALSE(fs::exists(LogFile("2024-03-07_TOLVANE_BASIC.LOG")));
    EXPECT_TRUE(fs::exists(LogFile("2024-03-07_TOLVANE_HTTP.LOG")));
    EXPECT_FALSE(fs::exists(LogFile("2024-03-07_TOLVANE_DEBUG.LOG")));
    EXPECT_TRUE(fs::exists(LogFile("2024-03-07_TOLVANE_MFTTRANSFER.LOG")));
}

TEST_F(TolvLogTest, SettingsFileDecidesTheSwitches)
{
    WriteWholeFile(root.file("property.conf"), "{\"basicLog\": true}");
    CTolvLog fromFile(root.file("property.conf"));
    fromFile.Write(LOG_LEVEL_BASIC, "from file", 0);
    // A settings file that does not exist leaves the basic kind off. Both writers would append to
    // the same day file, so an entry let through by mistake would show up as "+missing" after the
    // first text.
    CTolvLog missingFile(root.file("absent.conf"));
    missingFile.Write(LOG_LEVEL_BASIC, "+missing", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_BASIC.LOG")), "from file");
}

TEST_F(TolvLogTest, LevelsThatAreNotOneKindWriteNothing)
{
    CTolvLog log(AllSwitchesOn());
    // None of these is exactly one kind: 3 is 1 and 2, 17 is 16 and 1, 48 is 16 and 32, 64 lies
    // past the last kind, and -1 has every bit set. Holding an error bit, as 17 and 48 do, is not
    // enough to get an entry written.
    for (int level : {0, 3, 17, 48, 64, -1})
        log.Write(level, "x", 7);
    // is_empty throws for a path that does not exist, so this also requires the log folder to be
    // there although no entry was written.
    EXPECT_TRUE(fs::is_empty(root.path() + "/TOLVANE"));
}

TEST_F(TolvLogTest, DeveloperOnlyWriterNeedsTheDeveloperSwitch)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    // The second argument makes the writer developer-only. It then holds back even the error kind,
    // which needs no switch in other writers, until the developer switch is on.
    CTolvLog log(settings, true);
    log.Write(LOG_LEVEL_ERROR, "hidden;", 0);
    settings->SetDeveloperLog(true);
    log.Write(LOG_LEVEL_ERROR, "shown;", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")), "shown;");
}

// Bit 1 puts the time stamp in front, bit 2 the banner of the kind, bit 4 the trailer behind; 7
// asks for all three. The stamp ends in a tab, so the banner follows it on the same line. The
// basic kind has no banner, so flags 2 leave its text bare and flags 7 give stamp, text and
// trailer.
TEST_F(TolvLogTest, EntryLayoutFollowsFlagBits)
{
    const std::wstring stamp = L"2024-Mar-07 14:03:22.125093\t";
    const std::wstring http = L"========================= HTTP Log Message =========================\r\n";
    const std::wstring error = L"========================= Error Log Message =========================\r\n";
    const std::wstring transferError =
        L"========================= Transfer Error Log Message =========================\r\n";
    const struct {
        int level;
        int flags;
        std::wstring expected;
    } cases[] = {
        {LOG_LEVEL_BASIC, 7, stamp + L"T" + kTrailer},
        {LOG_LEVEL_BASIC, 2, L"T"},
        {LOG_LEVEL_HTTP, 7, stamp + http + L"T" + kTrailer},
        {LOG_LEVEL_HTTP, 0, L"T"},
        {LOG_LEVEL_ERROR, 1, stamp + L"T"},
        {LOG_LEVEL_ERROR, 2, error + L"T"},
        {LOG_LEVEL_ERROR, 4, L"T" + kTrailer},
        {LOG_LEVEL_TRANSFER_ERROR, 3, stamp + transferError + L"T"},
        {LOG_LEVEL_DEBUG, 2, L"========================= Debug Log Message =========================\r\nT"},
        {LOG_LEVEL_MFT_TRANSFER, 2,
         L"========================= MFTTransfer Log Message =========================\r\nT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTolvLog::DecorateEntry(c.level, L"T", c.flags), c.expected)
            << "level " << c.level << " flags " << c.flags;

    // The same layout again, now through a file. The second entry has flags 0 and must follow the
    // first one's trailer directly, with nothing added between them.
    CTolvLog log(AllSwitchesOn());
    log.Write(LOG_LEVEL_HTTP, L"GET / HTTP/1.1\r\n", 7);
    log.Write(LOG_LEVEL_HTTP, L"bare", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_HTTP.LOG")),
              "2024-Mar-07 14:03:22.125093\t"
              "========================= HTTP Log Message =========================\r\n"
              "GET / HTTP/1.1\r\n"
              "\r\n-----------------------------------------------------------------------\r\n"
              "bare");
}

// The helpers write the bytes their callers used to spell out by hand: a
// stamped line ends in "\r\n", a dump has the kind's banner and the trailer.
TEST_F(TolvLogTest, LineAndDumpHelpersWriteTheirExactBytes)
{
    const std::string stamp = "2024-Mar-07 14:03:22.125093\t";
    const std::string trailer =
        "\r\n-----------------------------------------------------------------------\r\n";
    CTolvLog log(AllSwitchesOn());
    log.WriteLine(LOG_LEVEL_BASIC, L"wide \u00e4");
    log.WriteLine(LOG_LEVEL_BASIC, "narrow\tfield");
    // An empty text still makes a line: the stamp and the line end are written.
    log.WriteLine(LOG_LEVEL_DEBUG, "");
    // A line break inside the text is kept as it is, and the second line gets no stamp of its own.
    log.WriteLine(LOG_LEVEL_MFT_TRANSFER, L"two\r\nlines");
    // The free function takes no writer, yet its lines land in the same error file of the process
    // log, in either text width.
    LogErrorLine("upload: " + std::string("cannot be opened"));
    LogErrorLine(L"CUploadArchive\tcannot read \u00e4");
    log.WriteLine(LOG_LEVEL_TRANSFER_ERROR, L"Send Failed");
    log.WriteDump(LOG_LEVEL_HTTP, L"GET / HTTP/1.1\r\n\r\nHTTP/1.1 200 OK\r\n");
    // The basic kind has no banner; a dump adds no line end of its own.
    log.WriteDump(LOG_LEVEL_BASIC, L"start\r\t");

    const struct {
        const char* file;
        std::string expected;
    } cases[] = {
        {"2024-03-07_TOLVANE_BASIC.LOG",
         stamp + "wide \xc3\xa4\r\n" + stamp + "narrow\tfield\r\n" + stamp + "start\r\t" + trailer},
        {"2024-03-07_TOLVANE_DEBUG.LOG", stamp + "\r\n"},
        {"2024-03-07_TOLVANE_MFTTRANSFER.LOG", stamp + "two\r\nlines\r\n"},
        {"2024-03-07_TOLVANE_ERROR.LOG",
         stamp + "upload: cannot be opened\r\n" + stamp + "CUploadArchive\tcannot read \xc3\xa4\r\n"},
        {"2024-03-07_TOLVANE_TRANSFERERROR.LOG", stamp + "Send Failed\r\n"},
        {"2024-03-07_TOLVANE_HTTP.LOG",
         stamp + "========================= HTTP Log Message =========================\r\n" +
             "GET / HTTP/1.1\r\n\r\nHTTP/1.1 200 OK\r\n" + trailer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadWholeFile(LogFile(c.file)), c.expected) << c.file;
}

// A helper is gated like the Write it stands for: the optional kinds follow
// the settings, the error line needs none.
TEST_F(TolvLogTest, LineHelpersFollowTheWritersSwitches)
{
    // Built without settings, so the optional kinds are off and both helper calls below must leave
    // no file behind.
    CTolvLog quiet;
    quiet.WriteLine(LOG_LEVEL_BASIC, "dropped");
    quiet.WriteDump(LOG_LEVEL_HTTP, L"dropped");
    LogErrorLine("kept");
    EXPECT_FALSE(fs::exists(LogFile("2024-03-07_TOLVANE_BASIC.LOG")));
    EXPECT_FALSE(fs::exists(LogFile("2024-03-07_TOLVANE_HTTP.LOG")));
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")),
              "2024-Mar-07 14:03:22.125093\tkept\r\n");
}

TEST_F(TolvLogTest, TimeStampOmitsZeroFraction)
{
    // A zero fraction is left out together with its point; any other is padded to six digits, so 1
    // microsecond prints as .000001.
    EXPECT_EQ(CTolvLog::FormatTimeStamp(At(2024, 3, 7, 14, 3, 22, 0)), L"2024-Mar-07 14:03:22");
    EXPECT_EQ(CTolvLog::FormatTimeStamp(At(2024, 3, 7, 14, 3, 22, 1)), L"2024-Mar-07 14:03:22.000001");
    EXPECT_EQ(CTolvLog::FormatTimeStamp(At(2023, 12, 1, 0, 0, 0, 999999)), L"2023-Dec-01 00:00:00.999999");
    EXPECT_EQ(CTolvLog::FormatTimeStamp(At(2023, 1, 31, 9, 5, 7, 0)), L"2023-Jan-31 09:05:07");
}

TEST_F(TolvLogTest, SystemClockTimeStampHasTheSimpleForm)
{
    // Takes the fixture's fixed clock away so that the system clock is used. The value is then
    // unknown, and only the shape of the stamp can be checked.
    CTolvClock::SetLocalSource(nullptr);
    // Date, space and time make 20 characters; a point and six digits bring that to 27. The short
    // form turns up when the microseconds happen to be zero, so both lengths have to be accepted.
    const std::wstring stamp = CTolvLog::FormatTimeStamp(CTolvLog::GetLocalTime());
    // yyyy-Mon-dd hh:mm:ss[.ffffff]
    ASSERT_TRUE(stamp.size() == 20 || stamp.size() == 27) << WideToUtf8(stamp);
    EXPECT_EQ(stamp[4], L'-');
    EXPECT_EQ(stamp[8], L'-');
    EXPECT_EQ(stamp[11], L' ');
}

TEST_F(TolvLogTest, NarrowTextDropsBytesThatAreNotUtf8)
{
    CTolvLog log;
    // The literal is split after \xff because the following 'b' is a hex digit and would be read
    // as part of the escape. The byte 0xFF never occurs in UTF-8 and is dropped, while the letters
    // beside it and the two-byte character stay.
    log.Write(LOG_LEVEL_ERROR,
              std::string("a\xff"
                          "b\xc3\xa4\r\n"),
              0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")), "ab\xc3\xa4\r\n");
}

TEST_F(TolvLogTest, RootWithTrailingSlashGivesSamePaths)
{
    // The slash must not change where files go, but GetLogPath() still returns the root exactly as
    // it was set.
    CTolvLog::SetLogPath(root.path() + "/");
    CTolvLog().Write(LOG_LEVEL_ERROR, "x", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")), "x");
    EXPECT_EQ(CTolvLog::GetLogPath(), root.path() + "/");
}

TEST_F(TolvLogTest, NewRootMovesEveryKindsNextEntries)
{
    CTolvLog log(AllSwitchesOn());
    log.Write(LOG_LEVEL_ERROR, "old;", 0);
    log.Write(LOG_LEVEL_BASIC, "old;", 0);

    TempDir other;
    // The writer has already written to both kinds under the old root. Its next entries must
    // follow the new one without the writer being built again.
    CTolvLog::SetLogPath(other.path());
    EXPECT_EQ(CTolvLog::GetLogPath(), other.path());
    log.Write(LOG_LEVEL_ERROR, "new;", 0);
    log.Write(LOG_LEVEL_BASIC, "new;", 0);

    // The old files must hold "old;" and nothing more, which shows that later entries moved and
    // were not written to both places.
    for (const char* name : {"2024-03-07_TOLVANE_ERROR.LOG", "2024-03-07_TOLVANE_BASIC.LOG"}) {
        EXPECT_EQ(ReadWholeFile(LogFile(name)), "old;");
        EXPECT_EQ(ReadWholeFile(other.path() + "/TOLVANE/" + name), "new;");
    }
    // Puts the root back while the other folder is still in scope, so the log is not left pointing
    // at it.
    CTolvLog::SetLogPath(root.path());
}

TEST_F(TolvLogTest, RootWhoseFolderCannotBeMadeKeepsPreviousFiles)
{
    CTolvLog log;
    log.Write(LOG_LEVEL_ERROR, "before;", 0);
    WriteWholeFile(root.file("plain-file"), "");
    // The parent of this root is a plain file, so no folder can be made under it. The log stays
    // with the files it had, both for the running writer and for one built afterwards, and all
    // three entries meet in one file.
    CTolvLog::SetLogPath(root.file("plain-file/sub"));
    log.Write(LOG_LEVEL_ERROR, "after;", 0);
    CTolvLog().Write(LOG_LEVEL_ERROR, "new writer;", 0);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")), "before;after;new writer;");
}

// Where "TOLVANE" under the root is not the process's user's own folder
// (another user's folder or file, a link), the log never writes there nor
// through it: a private folder beside it, "TOLVANE-<user id>", takes its
// place, and when that name is taken the same way, one of a name no one can
// know ahead. The first line in it says so.
TEST_F(TolvLogTest, AFolderNotTheProcesssOwnIsPassedOverForAPrivateOneBesideIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's entries";
    // Any id but the process's own will do. That one is 0 here, since the test is skipped for
    // other users.
    constexpr uid_t kOther = 65534;
    const std::string mine = "TOLVANE-" + std::to_string(::geteuid());
    // The folder is open to everyone, so its mode gives the log no reason to stay out; the owner
    // has to be what decides. lchown changes the entry itself and would not follow a link.
    const auto othersFolder = [](const std::string& path) {
        fs::create_directories(path);
        ::chmod(path.c_str(), 0777);
        return ::lchown(path.c_str(), kOther, kOther) == 0;
    };
    const struct {
        const char* label;
        std::function<bool(const std::string& root, const std::string& elsewhere)> plant;
        std::string used; // the folder's name; empty: one of a random name beside
    } cases[] = {
        {"another user's folder",
         [&](const std::string& r, const std::string&) { return othersFolder(r + "/TOLVANE"); }, mine},
        {"a link to a folder",
         [](const std::string& r, const std::string& e) {
             fs::create_symlink(e, r + "/TOLVANE");
             return true;
         },
         mine},
        {"another user's file",
         [](const std::string& r, const std::string&) {
             WriteWholeFile(r + "/TOLVANE", "theirs");
             return ::lchown((r + "/TOLVANE").c_str(), kOther, kOther) == 0;
         },
         mine},
        {"the name beside taken too",
         [&](const std::string& r, const std::string& e) {
             // Both names that can be known ahead are taken, the second by a link and the first by
             // a foreign folder, which leaves the random name.
             fs::create_symlink(e, r + "/" + mine);
             return othersFolder(r + "/TOLVANE");
         },
         ""},
        {"the process's own folder, open to all",
         [](const std::string& r, const std::string&) {
             // This folder belongs to the process, so it is used under its normal name. Its mode
             // must still be narrowed, from 0777 here to the 0700 checked below.
             fs::create_directories(r + "/TOLVANE");
             return ::chmod((r + "/TOLVANE").c_str(), 0777) == 0;
         },
         "TOLVANE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir caseRoot;
        TempDir elsewhere;
        // The entries are planted before the root is set, so the log finds them in place when it
        // settles on a folder.
        ASSERT_TRUE(c.plant(caseRoot.path(), elsewhere.path()));
        CTolvLog::SetLogPath(caseRoot.path());
        CTolvLog().Write(LOG_LEVEL_ERROR, "line;", 0);

        const std::string folder = CTolvLog::GetLogFolder();
        const std::string name = fs::path(folder).filename().string();
        if (c.used.empty()) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the name begins with the private name and a dash.
            EXPECT_EQ(name.rfind(mine + "-", 0), 0u) << name;
        } else {
            EXPECT_EQ(name, c.used);
        }
        EXPECT_EQ(fs::path(folder).parent_path().string(), caseRoot.path());
        // lstat reports on the entry itself. With stat, a link to a folder would pass for a folder
        // in the check below.
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
        // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0700.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        const std::string written = ReadWholeFile(folder + "/2024-03-07_TOLVANE_ERROR.LOG");
        // Searches the text instead of comparing all of it, because a notice about the changed
        // folder may stand before the entry.
        EXPECT_NE(written.find("line;"), std::string::npos) << written;
        if (name != "TOLVANE") {
            EXPECT_NE(written.find("is not this user's own: the logs go to " + folder), std::string::npos)
                << written;
        }
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "written through a link";
    }
    CTolvLog::SetLogPath(root.path());
}

TEST_F(TolvLogTest, RunningWriterMovesToNewDayFile)
{
    CTolvLog log;
    log.Write(LOG_LEVEL_ERROR, "thursday;", 0);
    // The same writer goes on after midnight and must pick the file by the date of each entry. The
    // new time has no microseconds, so the stamp asked for by flags 1 has no fraction.
    Now() = At(2024, 3, 8, 0, 0, 1, 0);
    log.Write(LOG_LEVEL_ERROR, "friday;", 1);
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG")), "thursday;");
    EXPECT_EQ(ReadWholeFile(LogFile("2024-03-08_TOLVANE_ERROR.LOG")), "2024-Mar-08 00:00:01\tfriday;");
}

TEST_F(TolvLogTest, FailedOpenIsRetriedAtNextEntry)
{
    // A folder in the way of the day's file makes its open fail.
    const std::string blocked = LogFile("2024-03-07_TOLVANE_ERROR.LOG");
    fs::create_directories(blocked);
    CTolvLog log;
    log.Write(LOG_LEVEL_ERROR, "lost;", 0);
    // With the obstacle gone, the same writer must open the file at its next entry. The entry that
    // failed is not kept for later, so "lost;" does not appear.
    fs::remove(blocked);
    log.Write(LOG_LEVEL_ERROR, "kept;", 0);
    EXPECT_EQ(ReadWholeFile(blocked), "kept;");
}

TEST_F(TolvLogTest, ConcurrentEntriesOfOneKindStayWhole)
{
    constexpr int kPerThread = 1000;
    // Each thread has a writer of its own, so entries must stay whole between separate writers on
    // one file, not just within one object. An entry is the tag, its number, the tag 100 times and
    // a line end, for example a17aaa...
    auto writeMany = [](char tag) {
        CTolvLog log;
        for (int i = 0; i < kPerThread; ++i)
            log.Write(LOG_LEVEL_ERROR,
                      std::string(1, tag) + std::to_string(i) + std::string(100, tag) + "\r\n", 0);
    };
    std::thread a(writeMany, 'a');
    std::thread b(writeMany, 'b');
    a.join();
    b.join();

    const std::string content = ReadWholeFile(LogFile("2024-03-07_TOLVANE_ERROR.LOG"));
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        const char tag = line[0];
        // The search starts after the tag and stops behind the number. What remains must be
        // exactly 100 copies of the line's own tag, so a cut entry or one mixed with the other
        // thread's fails here.
        const std::size_t digits = line.find_first_not_of("0123456789", 1);
        ASSERT_EQ(line.substr(digits), std::string(100, tag)) << line;
        seen.insert(line.substr(0, digits));
        start = end + 2;
    }
    // Tag and number together are unique, as in a17 and b17, so 2000 different keys show that no
    // entry was lost.
    EXPECT_EQ(seen.size(), 2u * kPerThread);
}

TEST_F(TolvLogTest, SendingSplitText)
{
    EXPECT_EQ(CTolvLog::GetSendingLogSplit(),
              L"\r\n\r\n========= Sending =======================================================\r\n\r\n");
}

TEST_F(TolvLogTest, LogFileDecoratesWithHttpBannerAndAppends)
{
    const std::string path = root.file("single.LOG");
    {
        // This type takes flags but no level and uses the HTTP banner. Flags 6 are the banner and
        // the trailer without a stamp.
        CTolvLogFile file(path);
        EXPECT_EQ(file.GetTolvLogFilePath(), root.wpath() + L"/single.LOG");
        EXPECT_TRUE(file.WriteLog(L"one", 6));
    }
    {
        // The first object has gone out of scope by now. Opening the same file again, this time by
        // a wide path, must add to its content and not cut it.
        CTolvLogFile file(root.wpath() + L"/single.LOG");
        EXPECT_TRUE(file.WriteLog(L";two", 0));
    }
    EXPECT_EQ(ReadWholeFile(path),
              "========================= HTTP Log Message =========================\r\none"
              "\r\n-----------------------------------------------------------------------\r\n;two");

    // Missing parent folders are not created here. The open fails, and WriteLog reports that by
    // returning false.
    CTolvLogFile broken(root.file("no/such/folder.LOG"));
    EXPECT_FALSE(broken.IsOpen());
    EXPECT_FALSE(broken.WriteLog(L"x", 0));
}

} // namespace
