/*
 * Checks which files ExcludeUploadFile leaves out of an upload, by name pattern and by what a
 * schedule already knows. Each case builds a request with one filter mode, passes it with an
 * in-memory store to the function, and compares the negated result with the expected "kept". The
 * store stands in for the schedule's records, so no database is needed.
 */
#include "engine/uploadjob/UploadFileFilter.h"

#include "engine/records/TransferInfo.h"
#include "engine/uploadjob/ScheduleFileStore.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// One schedule's file table and the real-time schedule's answer.
class TableSchedules : public CScheduleFileStore {
public:
    // A path counts as new when it is present in the map; the stored bool is not looked at, so an
    // entry set to false would count too.
    bool IsNewRealTimeFile(const std::string& scheduleId, const std::wstring& path,
                           std::uint64_t size) override
    {
        asked = scheduleId + " " + std::to_string(size);
        return newFiles.count(path) > 0;
    }
    // The schedule id is ignored, since one store stands for one schedule. An unknown path returns
    // false and leaves the size untouched.
    bool SelectFileSize(const std::string&, const std::wstring& path, std::uint64_t& size) override
    {
        const auto found = table.find(path);
        if (found == table.end())
            return false;
        size = found->second;
        return true;
    }

    std::map<std::wstring, std::uint64_t> table;
    std::map<std::wstring, bool> newFiles;
    std::string asked;
};

TEST(UploadFileFilterTest, NamePatterns)
{
    struct Case {
        const wchar_t* pattern;
        bool ignoreCase;
        const wchar_t* name;
        bool kept;
    };
    // A pattern is first taken as an expression and searched for anywhere in the name, so only "^"
    // or "$" ties it to an end. A leading "*" or "?" has nothing to repeat and cannot be an
    // expression, which leads to the wildcard rows.
    const Case cases[] = {
        {L"\\.jpg$", false, L"a.jpg", true},
        {L"\\.jpg$", false, L"a.png", false},
        {L"\\.jpg$", false, L"A.JPG", false},
        {L"\\.jpg$", true, L"A.JPG", true},
        {L"jp", false, L"x.jpeg.txt", true}, // found anywhere in the name
        {L"^report_\\d{4}", false, L"report_2024.pdf", true},
        {L"^report_\\d{4}", false, L"old_report_2024.pdf", false},
        // Not an expression: ";"-separated wildcard parts.
        {L"*.jpg;*.png", false, L"b.png", true},
        {L"*.jpg;*.png", false, L"b.gif", false},
        {L"*.jpg;readme", false, L"readme", false}, // a part without a wildcard counts for nothing
        {L"*.JPG;*.png", true, L"a.jpg", false},    // wildcards ignore the ignore-case flag
        {L"?.txt;*(", false, L"a.txt", true},
    };
    for (const Case& c : cases) {
        CTransferInfo request("t");
        request.SetSpecificFile(SPECIFIC_FILE_NAME);
        request.SetRegularExpression(c.pattern);
        request.SetIgnoreCase(c.ignoreCase);
        // Left empty, because the name filter has to decide without any schedule record.
        TableSchedules schedules;
        EXPECT_EQ(!ExcludeUploadFile(request, schedules, std::wstring(L"/d/") + c.name, c.name, 1), c.kept)
            << c.pattern << " " << c.name;
    }
}

TEST(UploadFileFilterTest, ScheduleTables)
{
    struct Case {
        const char* what;
        eSpecificFile mode;
        const char* scheduleId;
        const wchar_t* path;
        std::uint64_t size;
        bool kept;
    };
    // The store knows one file, "/d/known", with 10 bytes. The size filter drops it only at
    // exactly 10, so 11 is kept, while the new-file filter drops it at any size, even 99. Without
    // a schedule id both filters keep the file.
    const Case cases[] = {
        {"no filter", SPECIFIC_FILE_NONE, "s", L"/d/known", 10, true},
        {"size without a schedule", SPECIFIC_FILE_SIZE, "", L"/d/known", 10, true},
        {"size, same", SPECIFIC_FILE_SIZE, "s", L"/d/known", 10, false},
        {"size, changed", SPECIFIC_FILE_SIZE, "s", L"/d/known", 11, true},
        {"size, unknown", SPECIFIC_FILE_SIZE, "s", L"/d/unknown", 10, true},
        {"new, known", SPECIFIC_FILE_NEW, "s", L"/d/known", 99, false},
        {"new, unknown", SPECIFIC_FILE_NEW, "s", L"/d/unknown", 10, true},
        {"new without a schedule", SPECIFIC_FILE_NEW, "", L"/d/known", 10, true},
        {"real time, new", SPECIFIC_FILE_REALTIME, "s", L"/d/fresh", 10, true},
        {"real time, seen", SPECIFIC_FILE_REALTIME, "s", L"/d/known", 10, false},
    };
    for (const Case& c : cases) {
        CTransferInfo request("t");
        request.SetSpecificFile(c.mode);
        request.SetScheduleId(c.scheduleId);
        TableSchedules schedules;
        schedules.table[L"/d/known"] = 10;
        schedules.newFiles[L"/d/fresh"] = true;
        EXPECT_EQ(!ExcludeUploadFile(request, schedules, c.path, L"name", c.size), c.kept) << c.what;
    }

    // A store that holds nothing of the file, whose real-time schedule counts
    // it as new: every filter keeps.
    TableSchedules none;
    // Needed for the real-time mode, which drops a path the schedule does not report as new; the
    // other two modes keep it because the table is empty.
    none.newFiles[L"/d/x"] = true;
    CTransferInfo request("t");
    request.SetScheduleId("s");
    // One request serves all three modes, as only the mode changes between the calls.
    for (eSpecificFile mode : {SPECIFIC_FILE_SIZE, SPECIFIC_FILE_NEW, SPECIFIC_FILE_REALTIME}) {
        request.SetSpecificFile(mode);
        EXPECT_FALSE(ExcludeUploadFile(request, none, L"/d/x", L"x", 1)) << mode;
    }
}

} // namespace
