#pragma once

// What the test server's upload routes keep in their state folder, written
// by the server and read by the tests:
//   events            one line per upload verb the server acted on, in the
//                     order it acted: verb, transfer id, file id ("-" for
//                     none) and name=value pairs, separated by tabs
//   violations        one line per broken order rule: transfer id, file id
//                     and the rule, separated by tabs
//   files/<key>/      per (transfer id, file id): "record" (what the server
//                     holds), "data" (the bytes received, at their offsets,
//                     encrypted as sent) and "output" (the assembled file,
//                     plain, once completed); for a merge record "members/"
//                     holds the member files rebuilt from its slices

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolv::testserver {

struct UploadEvent {
    std::string verb;
    std::string transferId;
    std::string fileId;
    std::vector<std::pair<std::string, std::string>> values;

    UploadEvent& Add(const std::string& name, const std::string& value);
    UploadEvent& Add(const std::string& name, std::uint64_t value);
    // The value of that name; empty when the event has none.
    std::string Value(const std::string& name) const;
    std::int64_t Number(const std::string& name, std::int64_t otherwise = -1) const;
};

std::string FormatEvent(const UploadEvent& event);
UploadEvent ParseEvent(const std::string& line);

struct UploadViolation {
    std::string transferId;
    std::string fileId;
    std::string rule;
};

std::string EventsPath(const std::string& stateFolder);
std::string ViolationsPath(const std::string& stateFolder);
std::string FileFolder(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId);
std::string DataPath(const std::string& stateFolder, const std::string& transferId,
                     const std::string& fileId);
std::string OutputPath(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId);
// A member of a merge upload, rebuilt from the merge record's slices: named
// by the hex of "<subFolder>/<name>" in the record's "members" folder.
std::string MemberPath(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId, const std::string& subFolder, const std::string& name);

std::vector<UploadEvent> ReadUploadEvents(const std::string& stateFolder);
std::vector<UploadViolation> ReadUploadViolations(const std::string& stateFolder);

// Lower-case hex of the bytes.
std::string HexText(const std::string& bytes);
// Escapes tab, line ends, blank, '=' and '%' as %XX, and back.
std::string EscapeField(const std::string& text);
std::string UnescapeField(const std::string& text);

} // namespace tolv::testserver
