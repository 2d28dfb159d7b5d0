#pragma once

// Shared by the outbox tests: a report record with a given text, and the
// outbox's two files under a fresh database folder.

#include <memory>
#include <string>

#include "common/util/Utility.h"
#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/database/DatabaseTestSupport.h"

namespace tolv::test {

class TextReport : public CMFTTransferInfo {
public:
    TextReport(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::wstring& text)
    {
        SetTransferId(transferId);
        SetAction(action);
        SetString(text);
    }
};

inline std::shared_ptr<CMFTTransferInfo> Report(const std::string& transferId, eMFTTRANSFER_ACTION action,
                                                const std::wstring& text)
{
    return std::make_shared<TextReport>(transferId, action, text);
}

inline std::string OutboxFile(const std::string& databaseFolder, const std::string& name)
{
    return AppendPathToString(AppendPathToString(databaseFolder, std::string("mftInfo")), name);
}

} // namespace tolv::test
