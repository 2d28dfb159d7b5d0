#pragma once

// How code reaches its neighbours: a neighbour is either passed in by
// whoever composes the program (start-up, or a test) when the user is made,
// or, when it is installed after its users are built, read from an
// InstallSlot. Neither has a stand-in: a neighbour that is not there is
// reported (one error line naming it, and the missing-install report, which
// the test programs make a test failure) and its user's step fails.

#include "common/log/TolvLog.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What a missing neighbour does beyond its error line: nothing in the
// programs; the test programs install a report that fails the running test.
using MissingInstallReport = void (*)(const std::string& name);
void SetMissingInstallReport(MissingInstallReport report);
// Calls the installed report, if any, with the neighbour's name.
void NotifyMissingInstall(const std::string& name);

// The neighbours a user was composed with: each one left empty is named, in
// one error line with the user's name, and reported. A user that is made
// once (a factory, a dispatcher, a manager) reports once.
class NeighbourCheck {
public:
    explicit NeighbourCheck(std::string user) : m_user(std::move(user)) {}

    template <typename T> NeighbourCheck& Require(const std::shared_ptr<T>& neighbour, const char* name)
    {
        if (!neighbour)
            m_missing.emplace_back(name);
        return *this;
    }
    // True when every required neighbour was there; otherwise reports them.
    bool Complete() const;

private:
    std::string m_user;
    std::vector<std::string> m_missing;
};

// A service that is installed after the code that uses it is built (the
// program's start-up installs it; a test installs its own). One installed
// value behind a lock, read as a copy, so the slot never hands out a
// reference into itself. Without a default, a read that finds nothing
// installed writes one error line naming the slot (once, until something is
// installed), notifies the missing-install report (every time) and answers
// empty: a forgotten install fails its caller's step, never passing
// silently. With a default, the default answers instead: for seams where
// the program's own service is the natural answer and tests put another in
// its place.
template <typename T> class InstallSlot {
public:
    using DefaultMaker = std::shared_ptr<T> (*)();

    explicit InstallSlot(const char* name, DefaultMaker makeDefault = nullptr)
        : m_name(name), m_makeDefault(makeDefault)
    {
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;

    // Empty takes the installed service out again.
    void Install(std::shared_ptr<T> value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = std::move(value);
        m_missingLogged = false;
    }

    std::shared_ptr<T> Get()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_value)
                return m_value;
            if (m_makeDefault) {
                m_value = m_makeDefault();
                return m_value;
            }
            if (!m_missingLogged) {
                m_missingLogged = true;
                LogErrorLine(std::string(m_name) + " is not installed");
            }
        }
        NotifyMissingInstall(m_name);
        return nullptr;
    }

private:
    const char* m_name;
    DefaultMaker m_makeDefault;
    std::mutex m_mutex;
    std::shared_ptr<T> m_value;
    bool m_missingLogged = false;
};
