// Memory of the agent program for large request bodies: 20 bodies of 32 MiB
// (the most one request may hold) to "/upload" (a multipart form whose
// second field fills it) and to "/webpage" (a URL-encoded "version" form
// with a filling field; "/webpage*": an "existPath" form whose "_param"
// fills it), sent one at a time (the reference) and all at once.
// Printed per run: the agent's resident memory before, its peak, and what
// stays resident 3 s after the last answer (from /proc/<pid>/status), and
// how many requests were answered 200.
//
//   build/bench/tolv_bench_held_bodies [bodies, default 20]
#include "bench/AgentProgram.h"
#include "bench/BenchSupport.h"

#include <memory>
#include <vector>

namespace {

using tolv::bench::AgentProgram;
using tolv::bench::BenchConnection;

constexpr std::size_t kBodyBytes = 32u << 20;

struct Route {
    const char* name;
    std::string request;
};

Route UploadForm()
{
    const std::string start =
        "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\ngetServerInfo\r\n"
        "--b0\r\nContent-Disposition: form-data; name=\"_pad\"\r\n\r\n";
    const std::string end = "\r\n--b0--\r\n";
    std::string body = start;
    body.resize(kBodyBytes - end.size(), 'x');
    body += end;
    return {"/upload",
            "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body};
}

// start: the form's first field and the name of the one that fills it.
Route WebpageForm(const char* name, const std::string& start)
{
    std::string body = start;
    body.resize(kBodyBytes, 'x');
    return {name, "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body};
}

// Sends the request count times, parallel or one after the other; the
// number answered 200.
int Send(const AgentProgram& agent, const std::string& request, int count, bool parallel)
{
    std::vector<int> ok(static_cast<std::size_t>(count), 0);
    auto one = [&](int i) {
        BenchConnection connection(agent.httpPort());
        connection.Send(request);
        ok[static_cast<std::size_t>(i)] = connection.StatusLine(120000) == "HTTP/1.1 200 OK" ? 1 : 0;
    };
    if (parallel) {
        std::vector<std::thread> senders;
        for (int i = 0; i < count; ++i)
            senders.emplace_back(one, i);
        for (std::thread& sender : senders)
            sender.join();
    } else {
        for (int i = 0; i < count; ++i)
            one(i);
    }
    int served = 0;
    for (int value : ok)
        served += value;
    return served;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    tolv::bench::BenchFolder folder;
    AgentProgram agent(folder.Path(), "");
    if (agent.Start() == 0) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("agent resident memory for %d bodies of 32 MiB (MiB; idle at start %.0f)\n", count,
                agent.StatusKiB("VmRSS") / 1024.0);
    std::printf("  %-9s %-12s %9s %9s %9s %9s %8s\n", "route", "sent", "before", "peak", "after", "kept",
                "200s");
    // "existPath" hands its "_param" to the handler as wide text.
    for (const Route& route : {UploadForm(), WebpageForm("/webpage", "_action=version&_pad="),
                               WebpageForm("/webpage*", "_action=existPath&_param=")}) {
        for (bool parallel : {false, true}) {
            const long before = agent.StatusKiB("VmRSS");
            agent.ResetPeak();
            const int served = Send(agent, route.request, count, parallel);
            const long peak = agent.StatusKiB("VmHWM");
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const long after = agent.StatusKiB("VmRSS");
            std::printf("  %-9s %-12s %9.0f %9.0f %9.0f %9.0f %5d/%d\n", route.name,
                        parallel ? "all at once" : "one by one", before / 1024.0, peak / 1024.0,
                        after / 1024.0, (after - before) / 1024.0, served, count);
        }
    }
    return 0;
}
