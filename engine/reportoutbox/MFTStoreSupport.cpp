#include "engine/reportoutbox/MFTStoreSupport.h"

#include "common/constants/ProtocolNames.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Utility.h"

#include <exception>

bool OpenOutboxFile(const std::string& databaseFolder, const std::string& fileName,
                    std::unique_ptr<SqliteConnection>& db)
{
    const std::string folder = AppendPathToString(databaseFolder, std::string(MFT_DB_FOLDER_NAME));
    if (!MakePrivateFolders(folder)) {
        LogErrorLine(folder + " - monitoring outbox folder cannot be made");
        return false;
    }
    db = SqliteConnection::Open(AppendPathToString(folder, fileName), SqliteConnection::kReadWriteCreate);
    return db != nullptr;
}

std::vector<std::int64_t> ParseExclusionList(const std::string& exclusion)
{
    std::vector<std::int64_t> values;
    std::string item;
    auto take = [&] {
        std::string digits;
        for (char c : item)
            if (c != '\'' && c != ' ')
                digits += c;
        item.clear();
        if (digits.empty())
            return;
        try {
            std::size_t used = 0;
            const long long value = std::stoll(digits, &used);
            if (used == digits.size())
                values.push_back(value);
        } catch (const std::exception&) {
            // not a row number: nothing to leave out for it
        }
    };
    for (char c : exclusion) {
        if (c == ',')
            take();
        else
            item += c;
    }
    take();
    return values;
}
