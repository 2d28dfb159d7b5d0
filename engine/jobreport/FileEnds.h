#pragma once

// How the final reports of both programs' jobs (a page's end result, a
// command's result report) tell the end of each file: by the record that
// has one, and for a file the run left without an end of its own, by the
// run's end (RunEnd.h).

#include "engine/job/RunEnd.h"

#include <memory>

class CFileInfoList;
class CTransferFileInfo;

// The record whose end a report tells: the walked one (a stored row, or the
// list's record), or, when only it has an end, the job's own record of the
// file: a row stored before the file's end does not hold it. withPass: a
// file passed over counts as ended.
std::shared_ptr<CTransferFileInfo> EndTellerOf(const std::shared_ptr<CTransferFileInfo>& walked,
                                               const std::shared_ptr<CFileInfoList>& ownList, bool withPass);

// What a file with no end of its own reads at the run's end: "cancel" or
// "error"; null when the end tells its files as they stand.
const wchar_t* UnfinishedFileWord(const RunEnd& end);
