/*
 * Describes the tables of the transfer-state database and creates or extends them from those
 * descriptions. Each table function returns one constant description with two lists: the columns a
 * CREATE TABLE writes and those added afterwards by ALTER TABLE. Creation does not write the
 * second list, so a new database needs CreateStoreTable and then UpgradeStoreTable to get the full
 * set of columns. The declared types also steer how values are bound, through TypeOf, so changing
 * a definition affects writes as well as the schema.
 */
#include "engine/database/StoreTables.h"

#include <initializer_list>

#include "common/constants/ConfigNames.h"
#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"

namespace {

// In SQLite a TEXT primary key does not imply NOT NULL, and NULL keys do not conflict with each
// other. Uniqueness therefore holds for rows whose key is set.
const std::string kTextPrimaryKey = "TEXT PRIMARY KEY";
const std::string kText = "TEXT";
const std::string kInteger = "INTEGER";

std::string IntegerDefault(int value)
{
    // The type must stay the first word, since TypeOf cuts the definition at the first space.
    // IntegerDefault(-1) gives "INTEGER DEFAULT -1", which still reads as INTEGER.
    return kInteger + " DEFAULT " + std::to_string(value);
}

// Column groups that several tables share, in the same order.
std::vector<StoreColumn> Join(std::initializer_list<std::vector<StoreColumn>> groups)
{
    // The groups are appended in argument order, which becomes the column order of a newly created
    // table. Repeated names are not filtered out, and SQLite refuses a CREATE TABLE that names a
    // column twice, so the groups must not overlap.
    std::vector<StoreColumn> joined;
    for (const auto& group : groups) {
        joined.insert(joined.end(), group.begin(), group.end());
    }
    return joined;
}

// The file's identity and what it is, first in both file tables.
std::vector<StoreColumn> FileTableColumns()
{
    // Holds 15 columns, while BindFileIdentityColumns binds 13: the leading key and the compress
    // flag, which stands between the folder and crypt flags, are not in its run. An insert
    // therefore has to name its columns rather than rely on table order. The file size is kept as
    // decimal text, matching the to_string in that function.
    return {
        {UUID_COLUMN_NAME, kTextPrimaryKey},
        {FILEINFO_UNIQUE_ID_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, kText},
        {FILEINFO_CONTROL_ID_COLUMN_NAME, kText},
        {FILEINFO_ROW_ID_COLUMN_NAME, kText},
        {FILEINFO_URL_COLUMN_NAME, kText},
        {FILEINFO_FILENAME_COLUMN_NAME, kText},
        {FILEINFO_FILEPATH_COLUMN_NAME, kText},
        {FILEINFO_FILESIZE_COLUMN_NAME, kText},
        {FILEINFO_INTEGRITY_COLUMN_NAME, kText},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, kInteger},
        {FILEINFO_IS_COMPRESS_COLUMN_NAME, kInteger},
        {FILEINFO_IS_CRYPT_COLUMN_NAME, kInteger},
        {FILEINFO_POSTDATA_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, kText},
    };
}

// A file's progress, server and state flags, in both file tables.
std::vector<StoreColumn> FileProgressTableColumns()
{
    // One column fewer than BindFileProgressColumns binds: the flag for the started file is
    // missing here and stands in the tail of both file tables instead. Removing it from either
    // tail would leave that binding run without its column.
    return {
        {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, kText},
        {TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, kInteger},
        {TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, kInteger},
        {TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, kInteger},
        {TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, kInteger},
        {TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, kInteger},
    };
}

// A slice's range and progress, in both slice tables.
std::vector<StoreColumn> SliceProgressColumns()
{
    // Offsets and byte counts are decimal text, so SQLite compares them character by character:
    // "10000" sorts before "9000". A query that orders or compares by offset needs a cast to a
    // number.
    return {
        {FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, kText},
        {FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, kText},
        {FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, kText},
        {FILESLICE_TRANSFER_BYTES_COLUMN_NAME, kText},
        {FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, kInteger},
    };
}

} // namespace

std::string StoreTable::TypeOf(const std::string& column) const
{
    // Both lists are searched because the same column can be an original one in one table and an
    // added one in another, as the transfer times are in the two file tables. The created columns
    // come first and would win if a name stood in both.
    for (const auto* list : {&columns, &addedColumns}) {
        for (const StoreColumn& c : *list) {
            if (column == c.name) {
                // "TEXT PRIMARY KEY" gives "TEXT" and "INTEGER DEFAULT 0" gives "INTEGER". For a
                // plain "TEXT" find returns npos, and substr then takes the whole string.
                return c.definition.substr(0, c.definition.find(' '));
            }
        }
    }
    return std::string();
}

const StoreTable& BaseInfoTable()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference;
    // the language makes this first call thread-safe, and the other table functions work the same
    // way. Do not call them while other files' globals are still being initialized, as the type
    // strings above may not be built yet. The transfer id is the key, so a transfer has one row.
    // The added defaults are what older rows read, such as 60 for the socket timeout. The two
    // retry constants become part of the schema when their column is added, so changing them later
    // leaves existing tables with the old default.
    static const StoreTable table = {
        TRANSFERBASEINFO_TABLE_NAME,
        {
            {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, kTextPrimaryKey},
            {TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_TYPE_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_ACTION_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_USERID_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_USERPART_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SERVERID_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_SECURITY_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, kInteger},
            {TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, kText},
        },
        {
            {TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, IntegerDefault(1)},
            {TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_COOKIE_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, IntegerDefault(MAX_RETRY_COUNT)},
            {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, IntegerDefault(RETRY_DELAY)},
            {TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_CHARSET_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, IntegerDefault(60)},
            {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME, IntegerDefault(1000)},
            {TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME, IntegerDefault(1)},
            {TRANSFERBASEINFO_ORIGIN_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_REFERER_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERBASEINFO_USERNAME_COLUMN_NAME, kText},
            {TRANSFERBASEINFO_REQUESTER_UID_COLUMN_NAME, IntegerDefault(-1)},
            {TRANSFERBASEINFO_REQUESTER_FILE_MASK_COLUMN_NAME, IntegerDefault(-1)},
        },
    };
    return table;
}

const StoreTable& ActivateInfoTable()
{
    // Keyed by the same transfer id column as the base info table, so rows of the two can be
    // matched by it. The added flags default to 0 and therefore read as off for rows written
    // before the column existed, while the two added text columns read as NULL there.
    static const StoreTable table = {
        TRANSFERINFO_TABLE_NAME,
        {
            {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, kTextPrimaryKey},
            {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, kText},
        },
        {
            {TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME, kText},
            {TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERINFO_SCHEDULEID_COLUMN_NAME, kText},
            {TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME, IntegerDefault(0)},
        },
    };
    return table;
}

const StoreTable& DuplicationInfoTable()
{
    // With an empty second list UpgradeStoreTable does nothing for this table. A later column
    // belongs in that list, because an existing table is not created again.
    static const StoreTable table = {
        DUPLICATIONINFO_TABLE_NAME,
        {
            {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, kTextPrimaryKey},
            {DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME, kInteger},
            {DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME, kInteger},
        },
        {},
    };
    return table;
}

const StoreTable& DomainTable()
{
    // The domain name is the key and the transfer id an ordinary column, so a name has one row,
    // while one transfer may stand under several names. The added upload flag defaults to 1, so
    // rows older than that column count as uploads.
    static const StoreTable table = {
        DOMAIN_TABLE_NAME,
        {
            {DOMAIN_NAME_COLUMN_NAME, kTextPrimaryKey},
            {DOMAIN_TRANSFERID_COLUMN_NAME, kText},
            {DOMAIN_FILEINFO_COLUMN_NAME, kText},
        },
        {
            {DOMAIN_ISUPLOAD_COLUMN_NAME, IntegerDefault(1)},
            {DOMAIN_RESUME_ID_COLUMN_NAME, kText},
            {DOMAIN_SITE_COLUMN_NAME, kText},
            {DOMAIN_USERNAME_COLUMN_NAME, kText},
        },
    };
    return table;
}

const StoreTable& DownloadResumeTable()
{
    // The default belongs to the created columns here, so it serves inserts that leave the time
    // out: they store 0, which sorts before any positive time.
    static const StoreTable table = {
        DOWNLOAD_RESUME_FILEINFO_TABLE_NAME,
        {
            {UUID_COLUMN_NAME, kTextPrimaryKey},
            {DOWNLOADRESUMEFILEINFO_VALUE_COLUMN_NAME, kText},
            {DOWNLOADRESUMEFILEINFO_INSERT_TIME_COLUMN_NAME, IntegerDefault(0)},
        },
        {},
    };
    return table;
}

const StoreTable& HeldNameTable()
{
    // The partial path is the key, so a second insert for the same path conflicts even when it
    // comes from another transfer. The user column defaults to -1 because 0 is a real user id on
    // Unix systems; the remaining integer columns default to 0.
    static const StoreTable table = {
        HELDNAME_TABLE_NAME,
        {
            {HELDNAME_PARTIAL_PATH_COLUMN_NAME, kTextPrimaryKey},
            {HELDNAME_FINAL_PATH_COLUMN_NAME, kText},
            {HELDNAME_DOWNLOAD_PATH_COLUMN_NAME, kText},
            {HELDNAME_TRANSFERID_COLUMN_NAME, kText},
            {HELDNAME_FILE_USER_COLUMN_NAME, IntegerDefault(-1)},
            {HELDNAME_MADE_COLUMN_NAME, IntegerDefault(0)},
            {HELDNAME_DEVICE_COLUMN_NAME, IntegerDefault(0)},
            {HELDNAME_INODE_COLUMN_NAME, IntegerDefault(0)},
        },
        {},
    };
    return table;
}

const StoreTable& RelayFileListTable()
{
    // One row per transfer id. The retry count starts at 0 when an insert leaves it out, while the
    // text columns, the two times among them, would be NULL.
    static const StoreTable table = {
        RELAY_FILELIST_TABLE_NAME,
        {
            {RELAY_FILELIST_TRANSFERID_COLUMN_NAME, kTextPrimaryKey},
            {RELAY_FILELIST_URL_COLUMN_NAME, kText},
            {RELAY_FILELIST_FILEINFO_COLUMN_NAME, kText},
            {RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME, kText},
            {RELAY_FILELIST_LASTTRANSFERTIME_COLUMN_NAME, kText},
            {RELAY_FILELIST_RETRY_COLUMN_NAME, IntegerDefault(0)},
        },
        {},
    };
    return table;
}

const StoreTable& RequesterTable()
{
    // The column has no key or unique constraint, so the table accepts the same number more than
    // once, and an ON CONFLICT clause has no constraint to name. Code that wants distinct numbers
    // has to see to it in its own statements.
    static const StoreTable table = {
        TRANSFER_REQUESTER_TABLE_NAME,
        {
            {TRANSFER_REQUESTER_UID_COLUMN_NAME, kInteger},
        },
        {},
    };
    return table;
}

const StoreTable& UploadFileTable()
{
    // The shared groups come first, then the columns of uploads alone mixed with some that the
    // download table places elsewhere, so column positions differ between the two tables. The
    // added source times and inode default to -1, which keeps a row without recorded values apart
    // from one that holds 0. The added sizes and times default to 0 instead, so they can be summed
    // without a NULL check.
    static const StoreTable table = {
        TRANSFERFILEINFO_UPLOAD_TABLE_NAME,
        Join({FileTableColumns(),
              FileProgressTableColumns(),
              {
                  {TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME, kInteger},
                  {TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, kText},
                  {UPLOADFILEINFO_DROPID_COLUMN_NAME, kText},
                  {UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, kText},
                  {UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, kText},
                  {COMPRESSFILEINFO_CRC32_COLUMN_NAME, kText},
                  {COMPRESSFILEINFO_FILESIZE_COLUMN_NAME, kText},
                  {COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME, kText},
                  {COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME, kText},
                  {COMPRESSFILEINFO_FILE_MODIFICATION_TIME_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, kInteger},
                  {TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME, kInteger},
                  {TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, kInteger},
                  {FILEINFO_YELINFO_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, kInteger},
                  {UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, kText},
              }}),
        {
            {TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, IntegerDefault(0)},
            {ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME, IntegerDefault(0)},
            {TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME, kText},
            {UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME, IntegerDefault(-1)},
            {UPLOADFILEINFO_SOURCE_CHANGE_TIME_COLUMN_NAME, IntegerDefault(-1)},
            {UPLOADFILEINFO_SOURCE_INODE_COLUMN_NAME, IntegerDefault(-1)},
        },
    };
    return table;
}

const StoreTable& UploadSliceTable()
{
    // The key is the text SliceId builds, such as "abc_1048576" for unique id "abc", so storing
    // the same range start again meets the existing row. The IV columns are TEXT because StoredIv
    // gives the IV as a string, not as a blob.
    static const StoreTable table = {
        TRANSFERFILESLICE_UPLOAD_TABLE_NAME,
        Join({{
                  {FILESLICE_ID_COLUMN_NAME, kTextPrimaryKey},
                  {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, kText},
                  {FILEINFO_UNIQUE_ID_COLUMN_NAME, kText},
              },
              SliceProgressColumns(),
              {
                  {ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, kText},
                  {ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, kText},
                  {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, kText},
                  {ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, kText},
                  {COMPRESSFILESLICE_START_OFFSET_COLUMN_NAME, kText},
                  {COMPRESSFILESLICE_END_OFFSET_COLUMN_NAME, kText},
                  {COMPRESSFILESLICE_FILE_PATH_COLUMN_NAME, kText},
              }}),
        {},
    };
    return table;
}

const StoreTable& DownloadSliceTable()
{
    // Besides the ids, a slice row repeats the path columns of the download file table, so it can
    // be found by path without a join. The ready flag is the one INTEGER among the decrypt
    // columns; the write size is decimal text like the offsets.
    static const StoreTable table = {
        TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME,
        Join({{
                  {FILESLICE_ID_COLUMN_NAME, kTextPrimaryKey},
                  {DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, kText},
                  {FILEINFO_UNIQUE_ID_COLUMN_NAME, kText},
                  {FILEINFO_ROW_ID_COLUMN_NAME, kText},
              },
              SliceProgressColumns(),
              {
                  {DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, kText},
                  {DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, kInteger},
                  {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, kText},
                  {DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, kText},
              }}),
        {},
    };
    return table;
}

const StoreTable& SendRelaySliceTable()
{
    // The file size, start offset and slice size are INTEGER here, unlike the text offsets of the
    // other two slice tables. They compare as numbers in SQL, and BindStoredRow binds them as
    // integers, wrapping values above the signed range.
    static const StoreTable table = {
        SENDRELAYFILESLICE_TABLE_NAME,
        {
            {SENDRELAYFILESLICE_ID_COLUMN_NAME, kTextPrimaryKey},
            {SENDRELAYFILESLICE_FILEID_COLUMN_NAME, kText},
            {SENDRELAYFILESLICE_FILENAME_COLUMN_NAME, kText},
            {SENDRELAYFILESLICE_FILESIZE_COLUMN_NAME, kInteger},
            {SENDRELAYFILESLICE_SERVERFILENAME_COLUMN_NAME, kText},
            {SENDRELAYFILESLICE_ENCRYPTFILE_COLUMN_NAME, IntegerDefault(0)},
            {SENDRELAYFILESLICE_ISFOLDER_COLUMN_NAME, IntegerDefault(0)},
            {SENDRELAYFILESLICE_SUBFOLDER_COLUMN_NAME, kText},
            {SENDRELAYFILESLICE_STARTOFFSET_COLUMN_NAME, kInteger},
            {SENDRELAYFILESLICE_SLICESIZE_COLUMN_NAME, kInteger},
            {SENDRELAYFILESLICE_INTEGRITYTYPE_COLUMN_NAME, kText},
            {SENDRELAYFILESLICE_INTEGRITYVALUE_COLUMN_NAME, kText},
        },
        {
            {SENDRELAYFILESLICE_VIRTUAL_FILE_COLUMN_NAME, IntegerDefault(0)},
        },
    };
    return table;
}

const StoreTable& DownloadFileTable()
{
    // The folder name stands between the two shared groups here but after them in the upload
    // table. The two transfer times are created columns without a default, so an insert that omits
    // them stores NULL, where the upload table would store 0. The added restart counter has no
    // default either: rows older than that column hold NULL in it, and a reader must take that as
    // a possible value.
    static const StoreTable table = {
        TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
        Join({FileTableColumns(),
              {{TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, kText}},
              FileProgressTableColumns(),
              {
                  {DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME, kInteger},
                  {DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, kInteger},
                  {DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, kText},
                  {DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, kInteger},
                  {FILEINFO_YELINFO_COLUMN_NAME, kText},
                  {TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, kInteger},
                  {DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME, kInteger},
                  {TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, kInteger},
                  {TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, kInteger},
              }}),
        {
            {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, kText},
            {TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME, kText},
            {DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME, kText},
            {DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME, kText},
            {DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME, kInteger},
        },
    };
    return table;
}

const StoreTable& VirtualFileTable()
{
    // Lists its columns itself instead of using the shared identity group, because it leaves out
    // the URL, integrity, post data, new file name and the compress and crypt flags. A column
    // added to the shared group therefore does not reach this table.
    static const StoreTable table = {
        VIRTUALFILEINFO_TABLE_NAME,
        {
            {UUID_COLUMN_NAME, kTextPrimaryKey},
            {FILEINFO_UNIQUE_ID_COLUMN_NAME, kText},
            {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, kText},
            {FILEINFO_CONTROL_ID_COLUMN_NAME, kText},
            {FILEINFO_ROW_ID_COLUMN_NAME, kText},
            {FILEINFO_FILENAME_COLUMN_NAME, kText},
            {FILEINFO_FILEPATH_COLUMN_NAME, kText},
            {FILEINFO_FILESIZE_COLUMN_NAME, kText},
            {FILEINFO_IS_FOLDER_COLUMN_NAME, kInteger},
            {FILEINFO_YELINFO_COLUMN_NAME, kText},
        },
        {},
    };
    return table;
}

const StoreTable& LastFolderTable()
{
    // Keyed by the file path alone, so the same path under another transfer id or monitoring URL
    // meets the existing row instead of adding one. The size is INTEGER here, whereas the file
    // tables keep it as text.
    static const StoreTable table = {
        LASTFOLDER_TABLE_NAME,
        {
            {LASTFOLDER_FILEPATH_COLUMN_NAME, kTextPrimaryKey},
            {LASTFOLDER_FILENAME_COLUMN_NAME, kText},
            {LASTFOLDER_FILESIZE_COLUMN_NAME, kInteger},
            {LASTFOLDER_MONITORING_PATH_COLUMN_NAME, kText},
            {LASTFOLDER_MONITORING_URL_COLUMN_NAME, kText},
            {LASTFOLDER_TRANSFERID_COLUMN_NAME, kText},
        },
        {},
    };
    return table;
}

bool CreateStoreTable(SqliteConnection& db, const StoreTable& table)
{
    // An existing table is left exactly as it is, so a column newly put into the first list would
    // reach new databases but not existing ones; it belongs in addedColumns. Names and definitions
    // are spliced into the text because SQLite takes no parameters in a CREATE TABLE, so they must
    // come from the constants above and not from stored data.
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        sql += (i ? ", " : "") + std::string(table.columns[i].name) + " " + table.columns[i].definition;
    }
    sql += ");";
    return db.Execute(sql);
}

void UpgradeStoreTable(SqliteConnection& db, const StoreTable& table)
{
    // Runs after CreateStoreTable, since ALTER TABLE needs the table to exist. SQLite appends the
    // columns in list order and cannot add a PRIMARY KEY or UNIQUE column this way. Existing rows
    // read the column's default, or NULL where the definition has none.
    for (const StoreColumn& column : table.addedColumns) {
        const std::string sql = std::string("ALTER TABLE ") + table.name + " ADD COLUMN " + column.name +
                                " " + column.definition + ";";
        std::string error;
        // Once a column exists, SQLite answers with "duplicate column name", the expected result
        // on later runs, so it is passed over in silence. The match depends on the wording of
        // SQLite's message. Other errors are logged with the statement, and the loop goes on to
        // the next column; the caller gets no result to check.
        if (!db.Execute(sql, &error) && error.find("duplicate column name") == std::string::npos) {
            LogErrorLine(sql + "\r\n" + error);
        }
    }
}
