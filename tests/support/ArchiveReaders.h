#pragma once

// Independent ZIP readers that the tests check archives with: Debian's unzip
// and zipinfo, python3's zipfile and 7-Zip; and python3's zipfile making the
// archives a test serves. Paths come from test temporary folders, so single
// quotes are enough.

#include <sys/wait.h>

#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolv::test {

struct CommandResult {
    int status = -1;    // exit status, -1 when it did not exit normally
    std::string output; // standard output and standard error together
};

inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    struct Closer {
        void operator()(FILE* pipe) const
        {
            if (pipe)
                ::pclose(pipe);
        }
    };
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> chunk{};
    std::size_t count = 0;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string QuoteArgument(const std::string& text)
{
    return "'" + text + "'";
}

// "unzip -t": every entry inflates and matches its CRC-32.
inline CommandResult UnzipTest(const std::string& archive)
{
    return RunCommand("unzip -t " + QuoteArgument(archive));
}

inline CommandResult ZipInfo(const std::string& archive)
{
    return RunCommand("zipinfo -v " + QuoteArgument(archive));
}

inline CommandResult SevenZipTest(const std::string& archive)
{
    return RunCommand("7zz t " + QuoteArgument(archive));
}

// python3's zipfile prints one line per entry: name, method, size,
// compressed size, CRC-32 (hex), external attributes (hex), the date and time,
// and the SHA-256 of the content, read through zipfile (which checks the
// CRC-32). With a folder, the archive is also extracted there. Without
// content, only the central directory is read and the last field is empty.
enum class ZipContent { Read, Skip };

inline CommandResult PythonZipListing(const std::string& archive,
                                      const std::string& extractTo = std::string(),
                                      ZipContent content = ZipContent::Read)
{
    static const char* script = "import hashlib, sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                "    for i in z.infolist():\n"
                                "        h = hashlib.sha256()\n"
                                "        if sys.argv[2] == \"read\":\n"
                                "            with z.open(i) as f:\n"
                                "                for block in iter(lambda: f.read(1 << 20), b\"\"):\n"
                                "                    h.update(block)\n"
                                "        print(\"%s|%d|%d|%d|%08X|%X|%04d-%02d-%02d %02d:%02d:%02d|%s\" % "
                                "((i.filename, i.compress_type,"
                                " i.file_size, i.compress_size, i.CRC, i.external_attr) + i.date_time"
                                " + (h.hexdigest() if sys.argv[2] == \"read\" else \"\",)))\n"
                                "    if len(sys.argv) > 3:\n"
                                "        z.extractall(sys.argv[3])\n";
    std::string command = "python3 -c " + QuoteArgument(script) + " " + QuoteArgument(archive) +
                          (content == ZipContent::Read ? " read" : " skip");
    if (!extractTo.empty())
        command += " " + QuoteArgument(extractTo);
    return RunCommand(command);
}

// A ZIP archive made by python3's zipfile from "name", "bytes" pairs in
// order (a name ending in '/' is a folder entry), through a script written
// into the scratch folder; true when python3 made it.
inline bool MakeZipArchive(const std::string& archive,
                           const std::vector<std::pair<std::string, std::string>>& entries,
                           const TempDir& scratch)
{
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto& entry : entries)
        script += "z.writestr(" + JsonQuoted(entry.first) + ", " + JsonQuoted(entry.second) + ")\n";
    script += "z.close()\n";
    const std::string file = scratch.file("make-archive.py");
    WriteWholeFile(file, script);
    return RunCommand("python3 " + QuoteArgument(file) + " " + QuoteArgument(archive)).status == 0;
}

} // namespace tolv::test
