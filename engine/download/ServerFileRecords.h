#pragma once

// The server file record of relay downloads: one JSON object that names a
// file ("fileId", "printFileName", "downloadUrl", "fileSize", "isFolder",
// "subFolder", "boxId", "isCompress"/"compress", "encrypt", "yelInfo") and the
// slices of it the server now holds ("slice": [{"startOffset", "sliceSize",
// "integrityType", "integrityValue"}]). Read by the relay slice-info producer
// and by CDownloadManagerThread::AddTransferFileInfo.

#include "common/json/JsonValue.h"

class CDownloadManagerThread;

namespace server_file_record {

enum class Reader {
    Producer, // the slice-info producer: "isCompress"
    Command,  // a file announced to the running job: "compress"
};

// Creates the file's record when the job has none (counting its bytes) and
// hands the listed slices it does not hold yet to the schedule thread. False
// only when the record was new and could not be created. retryMode: the
// producer asks again for files it knew, whose bytes are counted already.
bool Read(CDownloadManagerThread& job, const WValue& record, Reader reader, bool retryMode);

} // namespace server_file_record
