#include "engine/http/TolvPost.h"

#include <algorithm>
#include <utility>

#include "common/util/TextConversion.h"

CTolvPost::CTolvPost(std::string charset) : m_charset(std::move(charset)) {}

void CTolvPost::Clear()
{
    m_parts.clear();
    m_charset = "UTF-8";
}

std::int32_t CTolvPost::Size() const
{
    return static_cast<std::int32_t>(m_parts.size());
}

const CTolvPost::POST_DATA* CTolvPost::GetPostData(std::int32_t index) const
{
    if (index < 0 || index >= Size())
        return nullptr;
    return &m_parts[static_cast<std::size_t>(index)];
}

void CTolvPost::MakeHeader(const std::wstring& name, std::wstring value)
{
    auto earlier = std::find_if(m_parts.begin(), m_parts.end(),
                                [&](const POST_DATA& part) { return part.name == name; });
    if (earlier != m_parts.end())
        m_parts.erase(earlier);
    POST_DATA part;
    part.name = name;
    part.utf8Name = WideToUtf8(name);
    part.utf8Value = WideToUtf8(value);
    part.value = std::move(value);
    m_parts.push_back(std::move(part));
}

void CTolvPost::MakeFile(const std::string& fieldName, const std::wstring& fileName, void* stream,
                         std::int64_t length)
{
    POST_DATA part;
    part.isFile = true;
    part.fileFieldName = fieldName;
    part.utf8Name = WideToUtf8(fileName);
    part.contentType = GetContentType(fileName);
    part.stream = stream;
    part.length = length;
    m_parts.push_back(std::move(part));
}

void CTolvPost::MakeFile(const std::wstring& fileName, void* stream, std::int64_t length)
{
    MakeFile("_file", fileName, stream, length);
}

std::string CTolvPost::GetContentType(const std::wstring&)
{
    return "application/octet-stream";
}
