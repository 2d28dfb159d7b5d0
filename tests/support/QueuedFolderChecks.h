#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

namespace tolv::test {

// What a command upload of x.bin and two folders (first/skipped.bin, left
// out, and second/b1.bin), paused with the second folder still queued and
// started again, leaves once the run started again ended: its last callback
// says completed, the server got one complete report and saw no order broken,
// and it holds x.bin and b1.bin as their sources, never skipped.bin (each on
// its own, or as members of the one merge record).
inline void ExpectTheQueuedFolderArrived(const TransferTestServer& server, const std::string& id, bool merge,
                                         const std::string& lastCallback, const std::string& x,
                                         const std::string& b)
{
    EXPECT_NE(lastCallback.find("\"transferResult\":\"transferCompleted\",\"transferId\":\"" + id + "\""),
              std::string::npos)
        << lastCallback;
    EXPECT_EQ(server.CompleteReports(id), 1u);
    for (const UploadViolation& violation : server.UploadViolations())
        ADD_FAILURE() << violation.fileId << ": " << violation.rule;
    if (merge) {
        EXPECT_TRUE(server.MergeMember(id, id, "x.bin") == ReadWholeFile(x));
        EXPECT_FALSE(server.MergeMember(id, id, "skipped.bin"));
        EXPECT_TRUE(server.MergeMember(id, id, "b1.bin") == ReadWholeFile(b));
        return;
    }
    EXPECT_TRUE(server.FileSent(id, "b1.bin"));
    std::map<std::string, std::string> arrived;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == id && event.verb == "getFileInfo" && !event.Value("name").empty())
            arrived[event.Value("name")] = ReadWholeFile(server.UploadOutput(id, event.fileId));
    EXPECT_EQ(arrived["x.bin"], ReadWholeFile(x));
    EXPECT_EQ(arrived.count("skipped.bin"), 0u);
    EXPECT_EQ(arrived["b1.bin"], ReadWholeFile(b));
}

} // namespace tolv::test
