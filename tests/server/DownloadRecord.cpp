/*
 * Reads the download event log back, one parsed event per non-empty line in file order; a log not
 * yet written cannot be opened and yields an empty list.
 */
#include "tests/server/DownloadRecord.h"

#include <fstream>

namespace tolv::testserver {

std::string DownloadEventsPath(const std::string& stateFolder)
{
    return stateFolder + "/download-events";
}

std::vector<UploadEvent> ReadDownloadEvents(const std::string& stateFolder)
{
    std::vector<UploadEvent> events;
    std::ifstream file(DownloadEventsPath(stateFolder), std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        if (!line.empty())
            events.push_back(ParseEvent(line));
    return events;
}

} // namespace tolv::testserver
