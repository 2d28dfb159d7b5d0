#include "engine/download/FileValidators.h"

std::wstring CFileValidators::Get(const std::string& file) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_validators.find(file);
    return found == m_validators.end() ? std::wstring() : found->second;
}

bool CFileValidators::Same(const std::string& file, const std::wstring& validator)
{
    if (validator.empty())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = m_validators.emplace(file, validator);
    return kept.second || kept.first->second == validator;
}
