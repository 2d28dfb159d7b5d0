#pragma once

// What the benchmarks share: a steady clock reading and a folder of their own.

#include <chrono>
#include <string>

#include <boost/filesystem.hpp>

namespace tolv::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A folder of its own under the system's temporary folder, removed at the end.
class BenchFolder {
public:
    BenchFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("tolv-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~BenchFolder()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(m_path, error);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string Path() const { return m_path.string(); }

private:
    boost::filesystem::path m_path;
};

} // namespace tolv::bench
