#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/constants/RequestStorageKeys.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoStorage.h"
#include "tests/engine/records/RequestRecordFixtures.h"
#include "tests/support/LogFixtures.h"

namespace {

using boost::posix_time::time_from_string;
using tolv::test::FillAddedFields;
using tolv::test::FillBaseFields;

const char* const kStorageId = "3d2b7f40-5e1a-4b8c-9d0f-112233445566";

template <typename Record> void Apply(Record& record, const StoredRow& row)
{
    for (const StoredCell& column : row) {
        record.SetValue(column.name.c_str(), column.value->c_str());
    }
}

class TransferInfoStorage : public tolv::test::CapturedLogTest {};

TEST_F(TransferInfoStorage, EveryStoredKeyRestoresTheSameRecord)
{
    CTransferInfo original(kStorageId);
    FillBaseFields(original);
    FillAddedFields(original);
    original.SetRequestParams(L"{\"files\":[{\"path\":\"/a\"}]}");
    ASSERT_TRUE(original.LoadFromParams());
    FillBaseFields(original); // the loader reset fields the text does not name
    FillAddedFields(original);

    const StoredRow baseRow = MakeStoredBaseRow(original);
    const StoredRow addedRow = MakeStoredAddedRow(original);
    ASSERT_EQ(baseRow.front().name, TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME);

    CTransferInfo restored;
    Apply(restored, baseRow);
    Apply(restored, addedRow);

    // Equal records give equal stored rows (the stored form is deterministic).
    EXPECT_EQ(MakeStoredBaseRow(restored).size(), baseRow.size());
    const StoredRow again = MakeStoredBaseRow(restored);
    for (std::size_t i = 0; i < baseRow.size(); ++i) {
        EXPECT_EQ(again[i].value, baseRow[i].value) << baseRow[i].name;
    }
    const StoredRow addedAgain = MakeStoredAddedRow(restored);
    for (std::size_t i = 0; i < addedRow.size(); ++i) {
        EXPECT_EQ(addedAgain[i].value, addedRow[i].value) << addedRow[i].name;
    }

    // A few fields read directly, so a key wired to the wrong field shows.
    EXPECT_EQ(restored.GetTransferId(), kStorageId);
    EXPECT_EQ(restored.GetRootPath(), L"/srv/in/Ärger");
    EXPECT_EQ(restored.GetSavePath(), L"/srv/save");
    EXPECT_EQ(restored.GetInputDir(), L"  /srv/with leading blanks");
    EXPECT_EQ(restored.GetNetworkPassword(), L"pa ss wörd");
    EXPECT_EQ(restored.GetCookie(), "SID=abc; path=/");
    EXPECT_EQ(restored.GetReferer(), "https://page.example/upload");
    EXPECT_EQ(restored.GetFirstTransferTime(), time_from_string("2026-03-07 14:05:09.250"));
    EXPECT_EQ(restored.GetSocketTimeoutBytes(), 18446744073709551615ull);
    EXPECT_EQ(restored.GetLimitRate(), -1);
    EXPECT_EQ(restored.GetAttachFileSize(), -5);
    EXPECT_EQ(restored.GetDuplicationFile(), DUPLICATION_FILE_NOSEND);
    EXPECT_EQ(restored.GetSpecificFile(), SPECIFIC_FILE_REALTIME);
    EXPECT_EQ(restored.GetCustomHeaderToString(), L"{\"X-Req\":\"1\"}");
    EXPECT_EQ(restored.GetRequestParamse(), original.GetRequestParamse());
    EXPECT_FALSE(restored.IsUpload());
    EXPECT_TRUE(restored.IsMergeTransfer());
    EXPECT_EQ(restored.GetScheduleId(), "schedule-1");
    EXPECT_EQ(restored.GetLastFolderMonitoringUrl(), L"https://last.example");
    ASSERT_NE(restored.GetFiles(), nullptr);
    EXPECT_EQ(restored.GetJsonRequestParamsToString(), L"{\"files\":[{\"path\":\"/a\"}]}");
}

TEST_F(TransferInfoStorage, KeyListsNameTheRowColumnsOnce)
{
    CTransferInfo record(kStorageId);
    const auto names = [](const StoredRow& row) {
        std::vector<std::string> list;
        for (const StoredCell& cell : row)
            list.push_back(cell.name);
        return list;
    };
    const std::vector<std::string> base = StoredBaseKeys();
    const std::vector<std::string> added = StoredAddedKeys();
    EXPECT_EQ(base, names(MakeStoredBaseRow(record)));
    EXPECT_EQ(added, names(MakeStoredAddedRow(record)));
    EXPECT_EQ(base.size(), 79u);
    EXPECT_EQ(added.size(), 13u);

    // Each column once per table; the tables share only the transfer id.
    std::set<std::string> baseSet(base.begin(), base.end());
    std::set<std::string> addedSet(added.begin(), added.end());
    EXPECT_EQ(baseSet.size(), base.size());
    EXPECT_EQ(addedSet.size(), added.size());
    std::vector<std::string> shared;
    std::set_intersection(baseSet.begin(), baseSet.end(), addedSet.begin(), addedSet.end(),
                          std::back_inserter(shared));
    EXPECT_EQ(shared, std::vector<std::string>{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME});
}

TEST_F(TransferInfoStorage, RestoreRebuildsTheStoredKind)
{
    CTransferDownloadInfo original(kStorageId);
    FillBaseFields(original);
    FillAddedFields(original);
    original.SetRequestParams(L"{\"relayTransferId\":\"relay-1\",\"retryCount\":7}");
    original.IsUpload(false);

    const StoredRow baseRow = MakeStoredBaseRow(original);
    const StoredRow addedRow = MakeStoredAddedRow(original);
    const auto record = RestoreTransferInfo(baseRow, &addedRow);
    const auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(record);
    ASSERT_NE(download, nullptr);
    // The request text was loaded again over the restored values: what it
    // names or defaults replaces them.
    EXPECT_EQ(download->GetRelayTransferId(), "relay-1");
    EXPECT_EQ(download->GetRetryCount(), 7);
    EXPECT_EQ(download->GetTransferServer(), L"");
    EXPECT_FALSE(download->IsMergeTransfer());
    // Fields that no request key names keep their stored values.
    EXPECT_EQ(download->GetRetryTransferCount(), 4);
    EXPECT_TRUE(download->IsStopRetry());
    EXPECT_TRUE(download->IsSentFileInfoList());
    EXPECT_EQ(download->GetDataSubDir(), L"sub/dir");
    EXPECT_EQ(download->GetOrigin(), "https://page.example");
    EXPECT_EQ(download->GetTrayUserName(), L"kim");
    EXPECT_EQ(download->GetLastTransferTime(), time_from_string("2026-03-07 15:00:00"));

    StoredRow unknownKind = baseRow;
    for (StoredCell& column : unknownKind) {
        if (column.name == TRANSFERBASEINFO_TYPE_COLUMN_NAME) {
            column.value = "3";
        }
    }
    EXPECT_EQ(RestoreTransferInfo(unknownKind, &addedRow), nullptr);

    CTransferBaseInfo base(kStorageId);
    const auto plain = RestoreTransferInfo(MakeStoredBaseRow(base), nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<CTransferInfo>(plain), nullptr);
}

TEST_F(TransferInfoStorage, DamagedCellIsSkippedAndLoggedAndTheRestLoads)
{
    CTransferInfo original(kStorageId);
    FillBaseFields(original);
    StoredRow row = MakeStoredBaseRow(original);
    for (StoredCell& column : row) {
        if (column.name == TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME) {
            column.value = "12abc";
        } else if (column.name == TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME) {
            column.value = "bm90IGEgY2lwaGVy"; // Base64, but no ciphertext
        } else if (column.name == TRANSFERBASEINFO_PRODUCT_COLUMN_NAME) {
            column.value.reset(); // NULL cell
        }
    }

    CTransferInfo restored;
    EXPECT_EQ(ApplyStoredRow(restored, row), 2);
    EXPECT_EQ(restored.GetLimitRate(), 0);
    EXPECT_EQ(restored.GetSavePath(), L"");
    EXPECT_EQ(restored.GetProduct(), L"");
    EXPECT_EQ(restored.GetRootPath(), L"/srv/in/Ärger");
    EXPECT_EQ(restored.GetTrayUserName(), L"kim"); // the last key still loaded

    const std::string log = ErrorLog();
    EXPECT_NE(log.find(kStorageId), std::string::npos);
    EXPECT_NE(log.find("limitRate"), std::string::npos);
    EXPECT_NE(log.find("savePath"), std::string::npos);
    EXPECT_EQ(log.find("12abc"), std::string::npos); // values are not logged

    // An unreadable kind gives no record.
    for (StoredCell& column : row) {
        if (column.name == TRANSFERBASEINFO_TYPE_COLUMN_NAME) {
            column.value = "one";
        }
    }
    EXPECT_EQ(RestoreTransferInfo(row, nullptr), nullptr);
}

TEST_F(TransferInfoStorage, BadNumberAndFlagTexts)
{
    enum Outcome { Raises, Keeps, Sets };
    const struct {
        const char* key;
        const char* value;
        Outcome outcome;
    } cases[] = {
        {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, "true", Raises},
        {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, "", Raises},
        {TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, " 1", Raises},
        {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, "x", Raises},
        {TRANSFERBASEINFO_TYPE_COLUMN_NAME, "", Raises},
        {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, "4x", Raises},
        {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, "-", Raises},
        {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, "2147483648", Raises},
        {TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, "1.5", Raises},
        {TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME, "", Raises},
        {TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME, "+", Raises},
        {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, "2026-13-01 00:00:00", Raises},
        {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, "today", Raises},
        {TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, "yes", Raises},
        {TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME, "", Raises},
        {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, "abc", Keeps},
        {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, "2147483648", Keeps},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, "", Keeps},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME, "9 ", Keeps},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, "18446744073709551616", Keeps},
        {TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME, "many", Keeps},
        {TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, "1e9", Keeps},
        {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, "ten", Sets},
        {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, "", Sets},
        {TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME, "12k", Sets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        CTransferInfo record(kStorageId);
        FillBaseFields(record);
        const StoredRow before = MakeStoredBaseRow(record);
        if (c.outcome == Raises) {
            EXPECT_THROW(record.SetValue(c.key, c.value), CStoredValueConversionError);
        } else {
            EXPECT_NO_THROW(record.SetValue(c.key, c.value));
        }
        const StoredRow after = MakeStoredBaseRow(record);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (c.outcome == Sets && before[i].name == c.key) {
                continue;
            }
            EXPECT_EQ(after[i].value, before[i].value) << before[i].name;
        }
    }

    CTransferInfo record(kStorageId);
    FillBaseFields(record);
    record.SetValue(TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, "ten");
    EXPECT_EQ(record.GetRetryCount(), 10);
    record.SetValue(TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, "");
    EXPECT_EQ(record.GetRetryDelay(), 5);
    record.SetValue(TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME, "12k");
    EXPECT_EQ(record.GetAttachFileSize(), 0);
}

TEST_F(TransferInfoStorage, GoodNumberFlagAndTextForms)
{
    CTransferDownloadInfo record(kStorageId);
    const struct {
        const char* value;
        bool expected;
    } flags[] = {{"0", false}, {"1", true}, {"2", true}, {"-1", true}, {"+0", false}};
    for (const auto& f : flags) {
        record.SetValue(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, f.value);
        EXPECT_EQ(record.IsUpload(), f.expected) << f.value;
    }
    record.SetValue(TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, "-1");
    EXPECT_EQ(record.GetMaxTotalFileSize(), UINT64_MAX);
    record.SetValue(TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, "-9223372036854775808");
    EXPECT_EQ(record.GetSliceSize(), INT64_MIN);
    record.SetValue(TRANSFERBASEINFO_CHARSET_COLUMN_NAME, "");
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    record.SetTransferServer(L"x");
    record.SetValue(TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, "");
    EXPECT_EQ(record.GetTransferServer(), L"");
    record.SetValue(TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, "2026-Mar-07 14:05:09.250000");
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2026-03-07 14:05:09.250"));
    record.SetValue(TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, "");
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2026-03-07 14:05:09.250"));
    record.SetValue(TRANSFERBASEINFO_USERID_COLUMN_NAME, "u\xff"
                                                         "ser"); // invalid byte dropped
    EXPECT_EQ(record.GetUserId(), L"user");
    // Through the override, the added keys and the base keys both arrive.
    record.SetValue(TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, "1");
    EXPECT_TRUE(record.IsMergeTransfer());
    // Unknown keys and the database's own column change nothing.
    const StoredRow before = MakeStoredBaseRow(record);
    record.SetValue("TransferId", "other");
    record.SetValue(TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME, "1");
    EXPECT_EQ(record.GetTransferId(), kStorageId);
    const StoredRow after = MakeStoredBaseRow(record);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].value, before[i].value) << before[i].name;
    }
}

TEST_F(TransferInfoStorage, EncryptedKeysFollowTheSettersRules)
{
    CTransferInfo record(kStorageId);
    record.SetValue(TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME,
                    CTransferBaseInfo::EncryptText(kStorageId, L"C:\\in\\box").c_str());
    EXPECT_EQ(record.GetRootPath(), L"C:/in/box");
    record.SetValue(TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME,
                    CTransferBaseInfo::EncryptText(kStorageId, L"ftp://m").c_str());
    EXPECT_EQ(record.GetMonitorServer(), L"");

    // A parsed request that is not JSON leaves the document null; empty
    // values change nothing.
    record.SetValue(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME,
                    CTransferBaseInfo::EncryptText(kStorageId, L"{\"a\":1}").c_str());
    EXPECT_TRUE(record.GetJsonRequestParams().IsObject());
    record.SetValue(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, "");
    EXPECT_TRUE(record.GetJsonRequestParams().IsObject());
    record.SetValue(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME,
                    CTransferBaseInfo::EncryptText(kStorageId, L"{oops").c_str());
    EXPECT_TRUE(record.GetJsonRequestParams().IsNull());

    // A value that does not open is reported and leaves the field as it was.
    record.SetCookie("kept");
    EXPECT_THROW(record.SetValue(TRANSFERBASEINFO_COOKIE_COLUMN_NAME, "AAAA"), CStoredValueConversionError);
    EXPECT_EQ(record.GetCookie(), "kept");
}

} // namespace
