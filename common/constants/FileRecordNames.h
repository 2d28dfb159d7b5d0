#pragma once

// Names of the file and slice records of a transfer and of the database
// columns that store them. A *_COLUMN_NAME value is both the column name and
// the key the record's SetValue matches (whole, case-sensitive), and it is
// persisted in database files written by earlier runs: never change a value.
// All are UTF-8. Several values recur between groups on purpose (e.g.
// "transferBytes" for a file and for a slice).

// Fields every file of a transfer has; columns of the upload and download file tables.
inline constexpr const char* FILEINFO_UNIQUE_ID_COLUMN_NAME = "uniqueId";
inline constexpr const char* FILEINFO_CONTROL_ID_COLUMN_NAME = "controlId";
inline constexpr const char* FILEINFO_ROW_ID_COLUMN_NAME = "rowId";
inline constexpr const char* FILEINFO_URL_COLUMN_NAME = "url";
inline constexpr const char* FILEINFO_FILENAME_COLUMN_NAME = "fileName";
inline constexpr const char* FILEINFO_FILEPATH_COLUMN_NAME = "filePath";
inline constexpr const char* FILEINFO_FILESIZE_COLUMN_NAME = "fileSize";
inline constexpr const char* FILEINFO_INTEGRITY_COLUMN_NAME = "integrity";
inline constexpr const char* FILEINFO_IS_FOLDER_COLUMN_NAME = "isFolder";
inline constexpr const char* FILEINFO_IS_COMPRESS_COLUMN_NAME = "isCompress";
inline constexpr const char* FILEINFO_IS_CRYPT_COLUMN_NAME = "isCrypt";
inline constexpr const char* FILEINFO_POSTDATA_COLUMN_NAME = "postData";
inline constexpr const char* FILEINFO_YELINFO_COLUMN_NAME = "yelInfo";

// What a file in transfer adds: names, slice size, progress, chosen server, flags and times.
inline constexpr const char* TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME = "newFileName";
inline constexpr const char* TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME = "folderName";
inline constexpr const char* TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME = "sliceSize";
inline constexpr const char* TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME = "transferBytes";
inline constexpr const char* TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME = "serverHost";
inline constexpr const char* TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME = "serverId";
inline constexpr const char* TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME = "serverGroupId";
inline constexpr const char* TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME = "serverLatitude";
inline constexpr const char* TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME = "serverLongitude";
inline constexpr const char* TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME = "isTransferStart";
inline constexpr const char* TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME = "isTransferCompleted";
inline constexpr const char* TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME = "isTransferCancel";
inline constexpr const char* TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME = "isTransferError";
inline constexpr const char* TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME = "isSendMFTStartedFile";
inline constexpr const char* TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME =
    "isSendMFTCompletedFile";
inline constexpr const char* TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME =
    "isSignalAttachFileCompleted";
inline constexpr const char* TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME = "isShouldTransferPass";
inline constexpr const char* TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME = "isTransferPass";
inline constexpr const char* TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME = "customValue";
inline constexpr const char* TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME =
    "isFirstTransferCompleted";
inline constexpr const char* TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME = "totalTransferTime";
inline constexpr const char* TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME = "fileTransferTime";
inline constexpr const char* TRANSFERFILEINFO_ERROR_CODE_COLUMN_NAME = "errorCode";
inline constexpr const char* TRANSFERFILEINFO_ERROR_MESSAGE_COLUMN_NAME = "errorMessage";
inline constexpr const char* TRANSFERFILEINFO_ERROR_TITLE_COLUMN_NAME = "errorTitle";
// Columns of the file tables that no record takes: the owning transfer, and
// the run of the job that wrote the row.
inline constexpr const char* TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME = "transferId";
inline constexpr const char* TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME = "insertId";

// What an upload file adds.
inline constexpr const char* UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME = "rootFolderName";
inline constexpr const char* UPLOADFILEINFO_DROPID_COLUMN_NAME = "dropId";
inline constexpr const char* UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME = "serverFilePath";
inline constexpr const char* UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME = "uploadId";
// The source's modification time (nanoseconds; -1: none) when its first slice
// was cut: with the size in the row's key, the version of the file the bytes
// the server holds are of, which a later run compares the source with.
inline constexpr const char* UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME = "sourceModificationTime";
// With it, the source's inode change time (nanoseconds) and inode (-1:
// none), which a rewrite moves even where the modification time is put back.
inline constexpr const char* UPLOADFILEINFO_SOURCE_CHANGE_TIME_COLUMN_NAME = "sourceChangeTime";
inline constexpr const char* UPLOADFILEINFO_SOURCE_INODE_COLUMN_NAME = "sourceInode";

// Size of the encrypted upload file.
inline constexpr const char* ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME = "encryptFileSize";

// Compressed upload columns. Note the values: "compressFileSize", "compressSize", "localeHeaderSize".
inline constexpr const char* COMPRESSFILEINFO_CRC32_COLUMN_NAME = "crc32";
inline constexpr const char* COMPRESSFILEINFO_FILESIZE_COLUMN_NAME = "compressFileSize";
inline constexpr const char* COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME = "compressSize";
inline constexpr const char* COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME = "localeHeaderSize";
inline constexpr const char* COMPRESSFILEINFO_FILE_MODIFICATION_TIME_COLUMN_NAME = "fileModificationTime";

// What a download file adds.
inline constexpr const char* DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME = "downloadFullPath";
inline constexpr const char* DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME = "tolvaneFilePath";
inline constexpr const char* DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME = "tolvaneFileName";
inline constexpr const char* DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME = "createdSliceSize";
inline constexpr const char* DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME = "execute";
inline constexpr const char* DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME = "downloadPath";
inline constexpr const char* DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME = "firstSchedule";
inline constexpr const char* DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME = "isTempSize";
// "<device>:<inode>" of the partial file the download writes, which keeps
// them under its final name: how a later run knows its own file.
inline constexpr const char* DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME = "partialIdentity";
// The validator (ETag, else Last-Modified) of the version of the file the
// stored bytes from its start are of: a later run asks its ranges under it.
inline constexpr const char* DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME = "validator";
// How often the file started over from its start because it changed on the
// server, in every run its stored bytes are from: it may once, not again.
inline constexpr const char* DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME = "validatorRestarts";
inline constexpr const char* DOWNLOADFILEINFO_NASDOWNLOADFILEPATH_COLUMN_NAME = "nasDownloadFilePath";

// One byte range of a file; the slice id is the text primary key of the slice tables.
inline constexpr const char* FILESLICE_ID_COLUMN_NAME = "fileSliceId";
inline constexpr const char* FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME = "transferStartOffset";
inline constexpr const char* FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME = "transferEndOffset";
inline constexpr const char* FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME = "totalTransferBytes";
inline constexpr const char* FILESLICE_TRANSFER_BYTES_COLUMN_NAME = "transferBytes";
inline constexpr const char* FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME = "isTransferCompleted";

// Slice of an encrypted upload; the IV columns are named by position only.
inline constexpr const char* ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME = "startOffset";
inline constexpr const char* ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME = "endOffset";
inline constexpr const char* ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME = "beginning";
inline constexpr const char* ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME = "last";

// Slice of an encrypted download.
inline constexpr const char* DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME = "decryptWriteSize";
inline constexpr const char* DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME = "isReadyDecrypt";
inline constexpr const char* DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME = "current";
inline constexpr const char* DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME = "next";

// Compressed upload slice columns.
inline constexpr const char* COMPRESSFILESLICE_START_OFFSET_COLUMN_NAME = "compressStartOffset";
inline constexpr const char* COMPRESSFILESLICE_END_OFFSET_COLUMN_NAME = "compressEndOffset";
inline constexpr const char* COMPRESSFILESLICE_FILE_PATH_COLUMN_NAME = "compressFilePath";

// Slices of a relayed upload still to be announced ("sendRelayFileSlice_table").
// Note "subFoler".
inline constexpr const char* SENDRELAYFILESLICE_ID_COLUMN_NAME = "id";
inline constexpr const char* SENDRELAYFILESLICE_FILEID_COLUMN_NAME = "fileId";
inline constexpr const char* SENDRELAYFILESLICE_FILENAME_COLUMN_NAME = "fileName";
inline constexpr const char* SENDRELAYFILESLICE_FILESIZE_COLUMN_NAME = "fileSize";
inline constexpr const char* SENDRELAYFILESLICE_SERVERFILENAME_COLUMN_NAME = "serverFileName";
inline constexpr const char* SENDRELAYFILESLICE_ENCRYPTFILE_COLUMN_NAME = "encryptFile";
inline constexpr const char* SENDRELAYFILESLICE_ISFOLDER_COLUMN_NAME = "isFolder";
inline constexpr const char* SENDRELAYFILESLICE_SUBFOLDER_COLUMN_NAME = "subFoler";
inline constexpr const char* SENDRELAYFILESLICE_STARTOFFSET_COLUMN_NAME = "startOffset";
inline constexpr const char* SENDRELAYFILESLICE_SLICESIZE_COLUMN_NAME = "sliceSize";
inline constexpr const char* SENDRELAYFILESLICE_INTEGRITYTYPE_COLUMN_NAME = "integrityType";
inline constexpr const char* SENDRELAYFILESLICE_INTEGRITYVALUE_COLUMN_NAME = "integrityValue";
inline constexpr const char* SENDRELAYFILESLICE_VIRTUAL_FILE_COLUMN_NAME = "virtualFile";

// Text primary key of the file, virtual file, download-resume and directory-monitor tables.
inline constexpr const char* UUID_COLUMN_NAME = "uuid";

// Saved folder monitors. Note the small m in "monitoringPath".
inline constexpr const char* DIRECTORYMONITOR_TABLE_NAME = "directory_monitor_table";
inline constexpr const char* DIRECTORYMONITOR_FILEPATH_COLUMN_NAME = "monitoringPath";
inline constexpr const char* DIRECTORYMONITOR_DB_FOLDER_NAME = "fileInfo";
inline constexpr const char* DIRECTORYMONITOR_DB_FILE_NAME = "directoryMonitor";
