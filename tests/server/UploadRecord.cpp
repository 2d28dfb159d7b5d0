/*
 * Turns upload events into single text lines and back, and derives where a state folder keeps its
 * two logs and the files of each transfer. FormatEvent escapes every part before joining them with
 * tabs, so ParseEvent can split the line first and decode each piece afterwards; reversing that
 * order would let a tab inside a value pass for a separator. The readers load a whole log through
 * Lines and return its entries in file order. The path functions only build strings, and they
 * hex-encode ids so that different ids cannot meet in one folder.
 */
#include "tests/server/UploadRecord.h"

#include "tests/server/ServerRequest.h"

#include <fstream>

namespace tolv::testserver {

namespace {

// Keeps empty fields and returns at least one element, even for an empty line: "a", tab, tab, "b"
// gives "a", "" and "b". Callers may therefore read index 0 unchecked, but no higher one.
std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

} // namespace

std::string HexText(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned bytes keep the shift from giving a negative index for values above 127.
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

namespace {

// A file that cannot be opened yields an empty list, the same result as an empty log.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace

// Appends without looking for an earlier value of that name; returning the event lets calls be
// chained.
UploadEvent& UploadEvent::Add(const std::string& name, const std::string& value)
{
    values.emplace_back(name, value);
    return *this;
}

UploadEvent& UploadEvent::Add(const std::string& name, std::uint64_t value)
{
    return Add(name, std::to_string(value));
}

// The first value of a repeated name wins, and an absent name looks the same as an empty value.
std::string UploadEvent::Value(const std::string& name) const
{
    for (const auto& value : values)
        if (value.first == name)
            return value.second;
    return std::string();
}

// The whole text must be consumed: "12x" stops after 2 of 3 characters and gives the fallback. An
// absent or empty value, or one beyond the signed 64-bit range, makes stoll throw and ends the
// same way.
std::int64_t UploadEvent::Number(const std::string& name, std::int64_t otherwise) const
{
    const std::string text = Value(name);
    try {
        std::size_t used = 0;
        const std::int64_t value = std::stoll(text, &used);
        return used == text.size() ? value : otherwise;
    } catch (const std::exception&) {
        return otherwise;
    }
}

std::string EscapeField(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The percent sign is escaped too, otherwise a literal "%20" would come back as a space.
        // "a=b" becomes "a%3Db".
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapeField(const std::string& text)
{
    return PercentDecode(text, false);
}

// Adds no line break. Verb "attachFile", transfer "t 1", no file id and size 5 give attachFile,
// t%201, - and size=5, separated by tabs.
std::string FormatEvent(const UploadEvent& event)
{
    std::string line = EscapeField(event.verb) + "\t" + EscapeField(event.transferId) + "\t" +
                       (event.fileId.empty() ? std::string("-") : EscapeField(event.fileId));
    for (const auto& value : event.values)
        line += "\t" + EscapeField(value.first) + "=" + EscapeField(value.second);
    return line;
}

UploadEvent ParseEvent(const std::string& line)
{
    const std::vector<std::string> fields = Split(line, '\t');
    UploadEvent event;
    // A line with fewer than three fields gives an event without verb or ids, which
    // ReadUploadEvents still adds to its list.
    if (fields.size() < 3)
        return event;
    event.verb = UnescapeField(fields[0]);
    event.transferId = UnescapeField(fields[1]);
    event.fileId = fields[2] == "-" ? std::string() : UnescapeField(fields[2]);
    for (std::size_t i = 3; i < fields.size(); ++i) {
        // Names are written with "=" escaped, so the first one found ends the name. Without any,
        // the whole field becomes a name with an empty value.
        const std::string::size_type equals = fields[i].find('=');
        event.values.emplace_back(UnescapeField(fields[i].substr(0, equals)),
                                  equals == std::string::npos ? std::string()
                                                              : UnescapeField(fields[i].substr(equals + 1)));
    }
    return event;
}

std::string EventsPath(const std::string& stateFolder)
{
    return stateFolder + "/events";
}

std::string ViolationsPath(const std::string& stateFolder)
{
    return stateFolder + "/violations";
}

// The underscore is no hex digit, so it marks where the transfer id ends: "a" with "bc" gives
// 61_6263, "ab" with "c" gives 6162_63.
std::string FileFolder(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId)
{
    // Hex keeps any id (slashes and dots included) a single folder name.
    return stateFolder + "/files/" + HexText(transferId) + "_" + HexText(fileId);
}

std::string DataPath(const std::string& stateFolder, const std::string& transferId, const std::string& fileId)
{
    return FileFolder(stateFolder, transferId, fileId) + "/data";
}

std::string OutputPath(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId)
{
    return FileFolder(stateFolder, transferId, fileId) + "/output";
}

// The slash is encoded along with the rest, so members of nested subfolders all lie flat in one
// folder.
std::string MemberPath(const std::string& stateFolder, const std::string& transferId,
                       const std::string& fileId, const std::string& subFolder, const std::string& name)
{
    return FileFolder(stateFolder, transferId, fileId) + "/members/" + HexText(subFolder + "/" + name);
}

std::vector<UploadEvent> ReadUploadEvents(const std::string& stateFolder)
{
    std::vector<UploadEvent> events;
    for (const std::string& line : Lines(EventsPath(stateFolder)))
        events.push_back(ParseEvent(line));
    return events;
}

std::vector<UploadViolation> ReadUploadViolations(const std::string& stateFolder)
{
    std::vector<UploadViolation> violations;
    for (const std::string& line : Lines(ViolationsPath(stateFolder))) {
        const std::vector<std::string> fields = Split(line, '\t');
        UploadViolation violation;
        violation.transferId = UnescapeField(fields[0]);
        // Fields missing from a short line stay empty rather than dropping the violation.
        violation.fileId = fields.size() > 1 ? UnescapeField(fields[1]) : std::string();
        violation.rule = fields.size() > 2 ? UnescapeField(fields[2]) : std::string();
        violations.push_back(violation);
    }
    return violations;
}

} // namespace tolv::testserver
