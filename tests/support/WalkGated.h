#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/TestGate.h"

namespace tolv::test {

// An upload job whose producer is held in its walk at the file of that name
// until the test lets it go; that file is then left out.
template <typename Job> class WalkGated : public Job {
public:
    template <typename... Args>
    explicit WalkGated(std::wstring gatedName, Args&&... jobArguments)
        : Job(std::forward<Args>(jobArguments)...), m_gatedName(std::move(gatedName))
    {
    }
    bool ExcludeFile(const std::wstring& url, const std::wstring& path, const std::wstring& name,
                     const std::wstring& subFolder, std::uint64_t size, std::int64_t modified, bool folder,
                     std::wstring& integrity) override
    {
        if (name == m_gatedName) {
            m_gate.Pass();
            return true;
        }
        return Job::ExcludeFile(url, path, name, subFolder, size, modified, folder, integrity);
    }
    void Open() { m_gate.Open(); }
    bool WaitEntered() { return m_gate.WaitEntered(); }

private:
    const std::wstring m_gatedName;
    TestGate m_gate;
};

} // namespace tolv::test
