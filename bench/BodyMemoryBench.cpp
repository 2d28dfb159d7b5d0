// The agent program's resident memory for the request bodies and page
// messages that cost it most, sent by several peers at once: a 30 MiB name
// in a getFileInfo, a 30 MiB merged-slice description, a "/webpage" form
// whose "_param" is a 10 MiB document, a 16 MiB page WebSocket message and a
// 30 MiB body of many small fields. Each shape runs first with a 1 KiB value
// in place of the large one (the reference), then large.
// Printed per row: the agent's resident memory before it, its peak, and what
// stays resident 3 s after the last answer (from /proc/<pid>/status), and
// how the peers were answered.
//
//   build/bench/tolv_bench_body_memory [--agent PROGRAM] [peers, default 4]
//
// --agent runs another build of the agent program (an earlier one, to
// compare), with the same rows.
#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"

#include "tests/support/TlsWebsocketClient.h"

#include <map>
#include <memory>
#include <vector>

namespace {

using tolv::bench::AgentProgram;
using tolv::bench::BenchConnection;

constexpr std::size_t kLarge = 30u << 20;
constexpr std::size_t kReference = 1024;

std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& more = "")
{
    std::string body;
    for (const auto& field : fields)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    body += more + "--b0--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
           "multipart/form-data; "
           "boundary=b0\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Percent(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

std::string Zeros(std::size_t bytes)
{
    std::string array = "[0";
    while (array.size() < bytes)
        array += ",0";
    return array + "]";
}

// The request (HTTP bytes, or the page message) of a shape with its large
// value of that many bytes.
struct Shape {
    const char* name;
    bool page;
    std::string (*make)(std::size_t bytes);
};

const Shape kShapes[] = {
    {"getFileInfo name", false,
     [](std::size_t bytes) {
         return Multipart({{"_action", "getFileInfo"},
                           {"_transferId", "b"},
                           {"_filesize", "0"},
                           {"_orig_filename", std::string(bytes, 'n')}});
     }},
    {"merged-slice list", false,
     [](std::size_t bytes) {
         return Multipart({{"_action", "attachFile"},
                           {"_transferId", "b"},
                           {"_merge", "1"},
                           {"_serverpath", "m"},
                           {"_start_offset", "0"},
                           {"_end_offset", "0"},
                           {"_orig_start_offset", "0"},
                           {"_filesize", "1"},
                           {"_mergeFileInfo", Zeros(bytes)}});
     }},
    {"/webpage _param", false,
     [](std::size_t bytes) {
         const std::string body =
             "_action=existPath&_param=" +
             Percent(R"({"action":"existPath","path":"/tmp","x":)" + Zeros(bytes / 3) + "}");
         return "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
     }},
    {"page message", true,
     [](std::size_t bytes) {
         return R"({"uuid":"m","action":"existPath","path":"/tmp","x":)" +
                Zeros(std::min<std::size_t>(bytes, (16u << 20) - 64)) + "}";
     }},
    {"many fields", false,
     [](std::size_t bytes) {
         std::string fields;
         for (int i = 0; fields.size() < bytes; ++i)
             fields +=
                 "--b0\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n\r\n";
         return Multipart({{"_action", "getServerInfo"}}, fields);
     }},
};

// One peer's request; how it was answered ("200", "413", "ok", "refused",
// "none").
std::string Send(const AgentProgram& agent, const Shape& shape, const std::string& request)
{
    if (shape.page) {
        tolv::test::TlsWebsocketClient ws(false);
        if (!ws.Connect(agent.wsPort()) || !ws.Send(request))
            return "none";
        const tolv::test::WebsocketMessage reply = ws.Read(std::chrono::seconds(300));
        if (!reply.ok)
            return "none";
        return reply.data.find("\"success\":true") != std::string::npos ? "ok" : "refused";
    }
    BenchConnection connection(agent.httpPort());
    std::thread sender([&] { connection.Send(request); });
    const std::string status = connection.StatusLine(300000);
    sender.join();
    return status.size() > 12 ? status.substr(9, 3) : "none";
}

} // namespace

int main(int argc, char** argv)
{
    const tolv::bench::AgentBenchArguments arguments =
        tolv::bench::ReadAgentBenchArguments(argc, argv, TOLV_AGENT_PROGRAM, 4);
    const std::string& program = arguments.program;
    const int peers = arguments.count;
    tolv::bench::BenchFolder folder;
    AgentProgram agent(folder.Path(), R"("num_threads": "16")", true, program);
    if (agent.Start() == 0) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle = agent.StatusKiB("VmRSS");
    std::printf("agent resident memory, %d peers at once (MiB; idle at start %.0f)\n", peers, idle / 1024.0);
    std::printf("  %-18s %-9s %8s %8s %8s %11s %8s  %s\n", "shape", "value", "before", "peak", "after",
                "peak-idle", "x ref", "answers");
    for (const Shape& shape : kShapes) {
        double referencePeak = 0;
        for (const std::size_t bytes : {kReference, kLarge}) {
            const std::string request = shape.make(bytes);
            const long before = agent.StatusKiB("VmRSS");
            agent.ResetPeak();
            std::vector<std::string> answers(static_cast<std::size_t>(peers));
            std::vector<std::thread> senders;
            for (int i = 0; i < peers; ++i)
                senders.emplace_back(
                    [&, i] { answers[static_cast<std::size_t>(i)] = Send(agent, shape, request); });
            for (std::thread& sender : senders)
                sender.join();
            const long peak = agent.StatusKiB("VmHWM");
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const long after = agent.StatusKiB("VmRSS");
            std::map<std::string, int> counted;
            for (const std::string& answer : answers)
                ++counted[answer];
            std::string told;
            for (const auto& entry : counted)
                told += (told.empty() ? "" : " ") + std::to_string(entry.second) + "x" + entry.first;
            const double aboveIdle = (peak - idle) / 1024.0;
            if (bytes == kReference)
                referencePeak = std::max(aboveIdle, 1.0);
            std::printf("  %-18s %-9s %8.0f %8.0f %8.0f %11.0f %8.1f  %s\n", shape.name,
                        bytes == kReference ? "1 KiB" : "30 MiB", before / 1024.0, peak / 1024.0,
                        after / 1024.0, aboveIdle, aboveIdle / referencePeak, told.c_str());
        }
    }
    return 0;
}
