#include "engine/download/FileValidators.h"

#include <algorithm>

std::wstring CFileValidators::Get(const std::string& file, const std::wstring& stored,
                                  std::int64_t storedRestarts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find(file);
    if (found != m_files.end())
        return found->second.validator;
    if (stored.empty())
        return std::wstring();
    Entry& entry = m_files[file];
    entry.validator = stored;
    entry.started = stored;
    // Each restart was a change: one more after a restart is one too many.
    entry.restarts = std::max<std::int64_t>(storedRestarts, 0);
    entry.changes = entry.restarts;
    return stored;
}

std::int64_t CFileValidators::Restarts(const std::string& file) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find(file);
    return found == m_files.end() ? 0 : found->second.restarts;
}

std::wstring CFileValidators::Started(const std::string& file) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find(file);
    return found == m_files.end() ? std::wstring() : found->second.started;
}

CFileValidators::Served CFileValidators::Check(const std::string& file, const std::wstring& asked,
                                               const std::wstring& validator, bool whole)
{
    if (validator.empty() && !whole)
        return Served::Same;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_files[file];
    if (entry.validator.empty() && entry.changes == 0) {
        entry.validator = validator;
        entry.started = validator;
        return Served::Same;
    }
    // Another session saw the change first and the file was set to its
    // new version: this range is asked again under it.
    if (!asked.empty() && asked != entry.validator)
        return Served::Stale;
    // A whole file under the validator the range was asked under is the
    // same version: the server did not answer the range, the file did not
    // change.
    if (validator == entry.validator)
        return Served::Same;
    entry.validator = validator;
    if (++entry.changes > 1)
        return Served::ChangedAgain;
    entry.restart = true;
    return Served::Changed;
}

bool CFileValidators::TakeRestart(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find(file);
    if (found == m_files.end() || !found->second.restart)
        return false;
    found->second.restart = false;
    found->second.started = found->second.validator;
    ++found->second.restarts;
    return true;
}
