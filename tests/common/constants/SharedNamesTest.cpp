/*
 * Pins the text of shared string constants, so that an edit to one of them fails here first. Two
 * tests compare chosen constants with literals, one narrow and one wide. Another gathers column
 * constants into lists, one per table, and looks for a repeated name within each list. The last
 * two run the form-data markers over sample parts, in the way a reader would search for them, and
 * check what is cut out. The tests share no state and can run in any order; a constant that is not
 * listed here is not checked.
 */
#include "common/constants/ConfigNames.h"
#include "common/constants/ErrorCodes.h"
#include "common/constants/ErrorTypes.h"
#include "common/constants/FileRecordNames.h"
#include "common/constants/ProtocolNames.h"
#include "common/constants/RequestStorageKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Values that database files of earlier runs, other processes or peers hold.
// Mostly the irregular ones, where a "tidy" edit is the likely fault.
TEST(SharedNamesTest, PersistedNarrowValuesAreExact)
{
    // Pairs a constant with its text, written out a second time as a literal. Never put the
    // constant on both sides, as the row would then pass whatever the constant holds.
    struct Case {
        const char* actual;
        const char* expected;
    };
    // The comparison is exact, including case and spelling. "monitoringPath" and "MonitoringPath"
    // are two different names in use side by side, and "subFoler" has to stay as spelled, because
    // a corrected name would no longer match a column that already exists on disk. Some values
    // repeat on purpose: the log and the transfer info both give "transferInfo" as their folder,
    // and the MFT folder and file are both "mftInfo". When a row fails, the stored data decides
    // which side is right, not the look of the name.
    const Case cases[] = {
        {COMPRESSFILEINFO_FILESIZE_COLUMN_NAME, "compressFileSize"},
        {COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME, "compressSize"},
        {COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME, "localeHeaderSize"},
        {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, "beginning"},
        {ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, "last"},
        {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, "current"},
        {DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, "next"},
        {DIRECTORYMONITOR_FILEPATH_COLUMN_NAME, "monitoringPath"},
        {LASTFOLDER_MONITORING_PATH_COLUMN_NAME, "MonitoringPath"},
        {REALTIMESCHEDULE_MONITORING_PATH_COLUMN_NAME, "MonitoringPath"},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, "socketTimeoutSecond"},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME, "socketTimeoutSecondsPerBytes"},
        {TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME, "encryptMetaData"},
        {TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME, "showTransferFileStatus"},
        {TRANSFERINFO_DB_FOLDER_NAME, "transferInfo"},
        {LOG_DB_FOLDER_NAME, "transferInfo"},
        {MFT_DB_FOLDER_NAME, "mftInfo"},
        {MFT_DB_FILE_NAME, "mftInfo"},
        {MFT_PROPERTYDATA_TABLE_NAME, "mft_propertyData_table"},
        {MFT_JSESSION_COLUMN_NAME, "session"},
        {UUID_COLUMN_NAME, "uuid"},
        {DUPLICATIONINFO_TABLE_NAME, "DuplicationInfo_table"},
        {SENDRELAYFILESLICE_SUBFOLDER_COLUMN_NAME, "subFoler"},
        {SENDRELAYFILESLICE_DB_FILE_NAME, "sendRelayFileSlice"},
        {DOWNLOADRESUMEFILEINFO_DB_FILE_NAME, "downloadResumeFileInfo"},
        {TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME, "insertId"},
        {RELAY_FILELIST_DB_FILE_NAME, "relay"},
        {THREAD_COUNT_KEYWORD, "num_threads"},
        {PORT_KEYWORD, "listening_ports"},
        {PROPERTYDATA_FILE_NAME, "property.conf"},
        {TOLVAGENT_PID_FILE_NAME, "tolvagent.pid"},
        {DEFAULT_NO_PROXY_DOMAIN, "127.0.0.1,localhost"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows each wrong value instead of
    // stopping at the first.
    for (const Case& c : cases) {
        // Wrapping one side in std::string makes this a comparison of characters. With two const
        // char* operands EXPECT_EQ would compare addresses, and equal texts stored in two places
        // could fail.
        EXPECT_EQ(std::string(c.actual), c.expected);
    }
}

// Covers the wide texts, some held as plain constants and some returned by functions that map an
// enumerator to its text. The enumerators listed are a selection, so a new one needs its own row
// to be covered.
TEST(SharedNamesTest, WideValuesSeenByPagesAndOtherProcessesAreExact)
{
    // The wide twin of the struct above. It keeps just the pointer, so whatever a mapping function
    // returns has to stay valid and unchanged until the loop below has read it.
    struct Case {
        const wchar_t* actual;
        const wchar_t* expected;
    };
    // The calls run while the table is being filled, before the first comparison. A function that
    // reused one buffer for its result would therefore make earlier rows show a later text. The
    // receiver code is text and not a number: "0010" keeps its leading zeros, which a trip through
    // an integer would turn into "10". The version is pinned too, so raising it means changing its
    // row as well.
    const Case cases[] = {
        {ErrorTypeName(ErrorType::Curl), L"Curl"},
        {ErrorTypeName(ErrorType::Runtime), L"Runtime"},
        {ErrorTypeName(ErrorType::FileAccess), L"FileAccess"},
        {AgentFailureMessage(AgentFailure::SliceDigest), L"Failed to generate file integrity data."},
        {AgentFailureMessage(AgentFailure::MaxFileCount), L"Max file count error."},
        {RECEIVER_ID_ERROR_MESSAGE, L"Invalid sign-in ID"},
        {ReceiverCodeText(ReceiverCode::RelayNotHeld), L"0010"},
        {ACTION_TRANSFER_FILELIST_INFO, L"TransferFileListInfo"},
        {TOLVAGENT_PROCESS_NAME, L"tolvagent.bin"},
        {TOLVANETRAY_PORT_FILE_NAME, L"trayport"},
        {TOLVANE_VERSION, L"2.3.4.544"},
    };
    for (const Case& c : cases) {
        // Both sides are wide, and std::wstring again forces a comparison by content. No
        // conversion to narrow text takes place, so a wrong character cannot be hidden by one.
        EXPECT_EQ(std::wstring(c.actual), c.expected);
    }
}

// Two columns of one table with the same name make its creation fail, and two
// keys of one record chain with the same name fill the wrong field on reload.
TEST(SharedNamesTest, ColumnNamesAreUniqueWithinEachTable)
{
    // One list to be checked by itself. The name serves the failure message alone and is not
    // compared with any table name constant. The columns are typed in by hand, not read from a
    // schema, so a column added to a table must be added here as well or a clash with it goes
    // unnoticed.
    struct Table {
        const char* name;
        std::vector<const char*> columns;
    };
    // Columns that the upload and the download file table have in common. They are copied into
    // both lists, so a specific column that takes the name of a shared one is caught in the table
    // where the two meet. For instance, shortening "compressFileSize" to the value of
    // FILEINFO_FILESIZE_COLUMN_NAME would fail for the upload table.
    const std::vector<const char*> fileColumns = {
        UUID_COLUMN_NAME,
        FILEINFO_UNIQUE_ID_COLUMN_NAME,
        FILEINFO_CONTROL_ID_COLUMN_NAME,
        FILEINFO_ROW_ID_COLUMN_NAME,
        FILEINFO_URL_COLUMN_NAME,
        FILEINFO_FILENAME_COLUMN_NAME,
        FILEINFO_FILEPATH_COLUMN_NAME,
        FILEINFO_FILESIZE_COLUMN_NAME,
        FILEINFO_INTEGRITY_COLUMN_NAME,
        FILEINFO_IS_FOLDER_COLUMN_NAME,
        FILEINFO_IS_COMPRESS_COLUMN_NAME,
        FILEINFO_IS_CRYPT_COLUMN_NAME,
        FILEINFO_POSTDATA_COLUMN_NAME,
        FILEINFO_YELINFO_COLUMN_NAME,
        TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
        TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
        TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME,
        TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME,
        TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME,
        TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME,
        TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME,
        TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME,
    };

    // Names have to be unique within one entry, not across entries.
    // TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, for example, belongs to two tables below and is no
    // duplicate.
    std::vector<Table> tables;

    // The braces copy fileColumns into the new table, so the columns appended next do not leak
    // into the shared list that the download table starts from.
    Table upload{"upload file table", fileColumns};
    // What the upload side adds: drop and upload ids, the encrypted size and the compression data.
    // The place of a column in the list has no effect on the result, since the check looks at
    // names and not at positions.
    upload.columns.insert(upload.columns.end(),
                          {
                              TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
                              TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME,
                              TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME,
                              UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME,
                              UPLOADFILEINFO_DROPID_COLUMN_NAME,
                              UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME,
                              UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME,
                              ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME,
                              COMPRESSFILEINFO_CRC32_COLUMN_NAME,
                              COMPRESSFILEINFO_FILESIZE_COLUMN_NAME,
                              COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME,
                              COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME,
                              COMPRESSFILEINFO_FILE_MODIFICATION_TIME_COLUMN_NAME,
                          });
    // push_back stores a copy, so the list has to be complete by now. Columns added to the local
    // variable after this line would never be checked.
    tables.push_back(upload);

    // Starts again from the plain shared list. Upload columns such as
    // COMPRESSFILEINFO_CRC32_COLUMN_NAME are thus not held against the download names.
    Table download{"download file table", fileColumns};
    download.columns.insert(download.columns.end(), {
                                                        DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME,
                                                        DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME,
                                                    });
    tables.push_back(download);

    // Common part of the two slice tables. The unique id uses the same constant as in the file
    // tables. Two byte counters stand side by side here, FILESLICE_TRANSFER_BYTES_COLUMN_NAME and
    // its TOTAL counterpart, so their texts must keep a difference.
    const std::vector<const char*> sliceColumns = {
        FILEINFO_UNIQUE_ID_COLUMN_NAME,
        FILESLICE_ID_COLUMN_NAME,
        FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME,
        FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME,
        FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME,
        FILESLICE_TRANSFER_BYTES_COLUMN_NAME,
        FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME,
    };
    // Three pairs of start and end offsets meet in this table: transfer, encryption and
    // compression. Their texts need something that tells the pairs apart, as a bare start and end
    // name could serve just one of them. The two IV columns are the ones pinned above as
    // "beginning" and "last".
    Table uploadSlice{"upload slice table", sliceColumns};
    uploadSlice.columns.insert(uploadSlice.columns.end(), {
                                                              ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME,
                                                              ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME,
                                                              ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME,
                                                              ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME,
                                                              COMPRESSFILESLICE_START_OFFSET_COLUMN_NAME,
                                                              COMPRESSFILESLICE_END_OFFSET_COLUMN_NAME,
                                                              COMPRESSFILESLICE_FILE_PATH_COLUMN_NAME,
                                                          });
    tables.push_back(uploadSlice);

    // Repeats the row id and three path and name columns of the download file table, which is fine
    // because they are separate entries. The IV columns here are "current" and "next", not the
    // "beginning" and "last" of the upload side.
    Table downloadSlice{"download slice table", sliceColumns};
    downloadSlice.columns.insert(downloadSlice.columns.end(),
                                 {
                                     FILEINFO_ROW_ID_COLUMN_NAME,
                                     DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
                                     DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
                                     DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
                                     DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME,
                                     DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME,
                                     DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME,
                                     DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME,
                                 });
    tables.push_back(downloadSlice);

    // The longest list, and the one with the most names that are close to each other.
    // "socketTimeoutSecond" and "socketTimeoutSecondsPerBytes" differ in more than their ending,
    // and there are three constants around the retry count alone. When adding a column here,
    // compare its text with these neighbours and not just its constant, since two different
    // constants can still hold equal text.
    tables.push_back({"transferBaseInfo_table",
                      {
                          TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME,
                          TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME,
                          TRANSFERBASEINFO_TYPE_COLUMN_NAME,
                          TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME,
                          TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME,
                          TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_ACTION_COLUMN_NAME,
                          TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME,
                          TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME,
                          TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME,
                          TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME,
                          TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME,
                          TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME,
                          TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME,
                          TRANSFERBASEINFO_USERID_COLUMN_NAME,
                          TRANSFERBASEINFO_USERPART_COLUMN_NAME,
                          TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME,
                          TRANSFERBASEINFO_SERVERID_COLUMN_NAME,
                          TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME,
                          TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME,
                          TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME,
                          TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME,
                          TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME,
                          TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME,
                          TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME,
                          TRANSFERBASEINFO_SECURITY_COLUMN_NAME,
                          TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME,
                          TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME,
                          TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME,
                          TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME,
                          TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME,
                          TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME,
                          TRANSFERBASEINFO_PRODUCT_COLUMN_NAME,
                          TRANSFERBASEINFO_DOMAIN_COLUMN_NAME,
                          TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME,
                          TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME,
                          TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME,
                          TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
                          TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME,
                          TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME,
                          TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME,
                          TRANSFERBASEINFO_COOKIE_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME,
                          TRANSFERBASEINFO_CUSTOM_HEADER_COLUMN_NAME,
                          TRANSFERBASEINFO_POST_DATA_COLUMN_NAME,
                          TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME,
                          TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME,
                          TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME,
                          TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME,
                          TRANSFERBASEINFO_CHARSET_COLUMN_NAME,
                          TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME,
                          TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME,
                          TRANSFERBASEINFO_SAFE_RELAY_TRANSFER_COLUMN_NAME,
                          TRANSFERBASEINFO_ATTACH_FILESIZE_COLUMN_NAME,
                          TRANSFERBASEINFO_YEL_VESION_2_COLUMN_NAME,
                          TRANSFERBASEINFO_USE_SEND_TRANSFER_COMPLETD_COLUMN_NAME,
                          TRANSFERBASEINFO_TRANSFER_COMPLETED_URL_COLUMN_NAME,
                          TRANSFERBASEINFO_MAX_FILE_COUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_MAX_TOTAL_FILE_SIZE_COLUMN_NAME,
                          TRANSFERBASEINFO_OPTIMIZATION_SESSION_COLUMN_NAME,
                          TRANSFERBASEINFO_CHECK_OPTIMIZATION_SESSION_TIME_COLUMN_NAME,
                          TRANSFERBASEINFO_OPTIMIZATION_SESSION_COUNT_COLUMN_NAME,
                          TRANSFERBASEINFO_ORIGIN_COLUMN_NAME,
                          TRANSFERBASEINFO_REFERER_COLUMN_NAME,
                          TRANSFERBASEINFO_SEND_LOG_URL_COLUMN_NAME,
                          TRANSFERBASEINFO_ISCOMPRESS_COLUMN_NAME,
                          TRANSFERBASEINFO_USERNAME_COLUMN_NAME,
                      }});

    // Has the transfer id in common with the table above. The two metadata columns, the plain one
    // holding "encryptMetaData" and the V2 one, are both present, so the second may not fall back
    // to the text of the first.
    tables.push_back({"transferInfo_table",
                      {
                          TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME,
                          TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME,
                          TRANSFERINFO_ENCRYTP_METADATA_COLUMN_NAME,
                          TRANSFERINFO_ENCRYTP_METADATA_V2_COLUMN_NAME,
                          TRANSFERINFO_SKIP_ERRORFILE_COLUMN_NAME,
                          TRANSFERINFO_SHOW_TRANFER_FILE_STATUS_COLUMN_NAME,
                          TRANSFERINFO_CANCEL_MODIFIED_UPLOAD_FILE_COLUMN_NAME,
                          TRANSFERINFO_CREATE_ROOT_FOLDER_COLUMN_NAME,
                          TRANSFERINFO_NEW_RELAY_TRANSFER_COLUMN_NAME,
                          TRANSFERINFO_MERGE_TRANSFER_COLUMN_NAME,
                          TRANSFERINFO_LAST_FOLDER_MONITORING_URL_COLUMN_NAME,
                          TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME,
                          TRANSFERINFO_SCHEDULEID_COLUMN_NAME,
                          TRANSFERINFO_REALTIME_SCHEDULE_COLUMN_NAME,
                      }});

    // File list and virtual file list are separate columns of one table, and their values have to
    // stay distinct.
    tables.push_back({"mft_main_table",
                      {
                          MFT_IDX_COLUMN_NAME,
                          MFT_TRANSFERID_COLUMN_NAME,
                          MFT_ACTION_COLUMN_NAME,
                          MFT_FILEID_COLUMN_NAME,
                          MFT_CONTENTS_COLUMN_NAME,
                          MFT_IS_ENABLE_SEND_COLUMN_NAME,
                          MFT_FILE_LIST_COLUMN_NAME,
                          MFT_VIRTUAL_FILE_LIST_COLUMN_NAME,
                      }});
    // Uses the same transfer id constant as the main MFT table. The label is a literal; that the
    // constant holds this text is checked in the first test.
    tables.push_back({"mft_propertyData_table",
                      {
                          MFT_TRANSFERID_COLUMN_NAME,
                          MFT_URL_COLUMN_NAME,
                          MFT_BROWSERINFO_COLUMN_NAME,
                          MFT_CONNECT_TIME_OUT_COLUMN_NAME,
                          MFT_SOCKET_TIME_OUT_COLUMN_NAME,
                          MFT_CHARSET_COLUMN_NAME,
                          MFT_USERAGENT_COLUMN_NAME,
                          MFT_COOKIE_COLUMN_NAME,
                          MFT_JSESSION_COLUMN_NAME,
                          MFT_LOG_COLUMN_NAME,
                          MFT_TRANSFER_ERROR_COLUMN_NAME,
                          MFT_ORIGIN_COLUMN_NAME,
                          MFT_REFERER_COLUMN_NAME,
                      }});
    // Holds a monitoring path and a monitoring URL next to each other. The path is the capitalised
    // "MonitoringPath" pinned above.
    tables.push_back({"lastFolder_table",
                      {
                          LASTFOLDER_FILEPATH_COLUMN_NAME,
                          LASTFOLDER_FILENAME_COLUMN_NAME,
                          LASTFOLDER_FILESIZE_COLUMN_NAME,
                          LASTFOLDER_MONITORING_PATH_COLUMN_NAME,
                          LASTFOLDER_MONITORING_URL_COLUMN_NAME,
                          LASTFOLDER_TRANSFERID_COLUMN_NAME,
                      }});
    // Built from constants without a table prefix, such as TRANSFERID_COLUMN_NAME. Changing one of
    // them may touch more than this table.
    tables.push_back({"log_table",
                      {
                          TRANSFERID_COLUMN_NAME,
                          SEND_LOG_URL_COLUMN_NAME,
                          LOG_PATH_COLUMN_NAME,
                          TRANSFER_COUNT_COLUMN_NAME,
                      }});

    for (const Table& table : tables) {
        // A fresh set for each table; if it lived outside the loop, a column used by two tables
        // would count as a duplicate.
        std::set<std::string> seen;
        for (const char* column : table.columns) {
            // insert returns a pair whose second member is false when the text is already in the
            // set. The set holds std::string, so equal texts collide even if they come from
            // different constants. A name present three times is reported twice, and the check
            // goes on to the remaining columns. Names that differ just in case count as different.
            EXPECT_TRUE(seen.insert(column).second) << table.name << ": duplicate column " << column;
        }
    }
}

// A part header as browsers write it for the "_file" field: the upload
// receiver finds the three narrow markers in order and keeps what follows.
TEST(SharedNamesTest, UploadMarkersStripFilePartHeader)
{
    // The sample begins right at the disposition line, without the boundary line, which is why the
    // first marker is expected at offset 0. The first line takes 64 characters with its line break
    // and the second 24, so with the blank line the payload starts at 92.
    const std::string header = "Content-Disposition: form-data; name=\"_file\"; filename=\"a.txt\"\r\n"
                               "Content-Type: text/plain\r\n\r\n";
    const std::string part = header + "payload";

    // Each search starts where the previous marker was found, so the order of the markers is
    // tested along with their text.
    const auto start = part.find(POST_FILENAME_START);
    // ASSERT and not EXPECT, here and for the next two markers: the later steps use these offsets,
    // and going on with npos would only produce misleading follow-up failures.
    ASSERT_EQ(start, 0u);
    const auto type = part.find(POST_CONTENTTYPE_START, start);
    ASSERT_NE(type, std::string::npos);
    // Takes the first end marker after the type marker. It has to cover the whole blank line: one
    // that stopped at a single line break would leave further header text in front of the payload.
    const auto end = part.find(POST_CONTENTTYPE_END, type);
    ASSERT_NE(end, std::string::npos);
    // The offset of the end marker plus its length has to come to 92, the length of the header.
    // One character more or less would cut into the payload or leave a line break before it.
    EXPECT_EQ(part.substr(end + std::string(POST_CONTENTTYPE_END).size()), "payload");
}

// The field reader tells a plain field from the file part and cuts the name
// between the name start and the name end.
TEST(SharedNamesTest, FieldMarkersSeparateNameFromValue)
{
    // The simplest field: no type and no length line, so the closing quote of the name is followed
    // directly by the blank line and the value.
    const std::wstring field = L"Content-Disposition: form-data; name=\"receiverId\"\r\n\r\nabc";
    const std::wstring filePart = L"Content-Disposition: form-data; name=\"_file\"; filename=\"a.txt\"\r\n"
                                  L"Content-Type: text/plain\r\n\r\nxyz";

    // Both directions matter. A marker that also matched plain fields would make them look like
    // files, and one that missed the file part would have it read as a text field.
    EXPECT_EQ(field.find(POST_FILENAME_FILED), std::wstring::npos);
    EXPECT_NE(filePart.find(POST_FILENAME_FILED), std::wstring::npos);

    // Copied into std::wstring for size(), since the offsets below are computed from the marker
    // lengths.
    const std::wstring nameStart = POST_NAME_START;
    const std::wstring nameEnd = POST_NAME_END;
    const auto begin = field.find(nameStart);
    // The name start has to reach through the opening quote, 38 characters in all, so that the
    // name begins right behind it.
    ASSERT_EQ(begin, 0u);
    // Searching from behind the name start keeps the end marker from matching inside the start
    // marker. For this field it is found at 38 + 10 = 48, the closing quote of receiverId.
    const auto end = field.find(nameEnd, begin + nameStart.size());
    ASSERT_NE(end, std::wstring::npos);
    // The second argument of substr is a length and not an end offset, hence 48 - 38 = 10
    // characters.
    EXPECT_EQ(field.substr(nameStart.size(), end - nameStart.size()), L"receiverId");
    // The name end includes the closing quote and the blank line, five characters, so the value
    // begins at 48 + 5 = 53.
    EXPECT_EQ(field.substr(end + nameEnd.size()), L"abc");

    // With a header line after the name, the quote is no longer followed by a blank line and the
    // name end marker does not occur. Such a field needs the type or length marker to find where
    // its name stops.
    const std::wstring typed =
        L"Content-Disposition: form-data; name=\"n\"\r\nContent-Type: text/plain\r\n\r\nv";
    // The name is the single letter at offset 38, so the marker must begin at 39. It therefore
    // includes the closing quote, and the text before it is the bare name.
    EXPECT_EQ(typed.find(POST_CONTENTTYPE_FILED), nameStart.size() + 1);
    // The 4 is the length of the two line breaks that form the blank line, found at 66, which puts
    // the value at 70. If the marker were absent, npos + 4 would wrap around to 3 and the
    // comparison would fail.
    EXPECT_EQ(typed.substr(typed.find(POST_CONTENT_END) + 4), L"v");
    const std::wstring sized = L"Content-Disposition: form-data; name=\"n\"\r\nContent-Length: 1\r\n\r\nv";
    // Same offset as for the type line: this marker too starts at the closing quote, so a name can
    // be cut in the same way whichever header follows.
    EXPECT_EQ(sized.find(POST_CONTENTLENGTH_FILED), nameStart.size() + 1);
}

} // namespace
