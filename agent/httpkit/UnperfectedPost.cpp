#include "agent/httpkit/UnperfectedPost.h"

#include "common/constants/ProtocolNames.h"
#include "common/util/TextConversion.h"

namespace {

using Span = CUnperfectedPost::Span;

// The part's markers, as they appear in the body's bytes.
struct PartMarkers {
    std::string nameStart = WideToUtf8(POST_NAME_START);
    std::string fileName = WideToUtf8(POST_FILENAME_FILED);
    std::string nameEnd = WideToUtf8(POST_NAME_END);
    std::string contentLength = WideToUtf8(POST_CONTENTLENGTH_FILED);
    std::string contentType = WideToUtf8(POST_CONTENTTYPE_FILED);
    std::string contentEnd = WideToUtf8(POST_CONTENT_END);
};

const PartMarkers& Markers()
{
    static const PartMarkers markers;
    return markers;
}

// The value from `from` to the end of the part, less the CR LF before the
// next separator.
Span ValueUpToLineEnd(std::string_view part, std::size_t from)
{
    const std::size_t length = part.size() - from;
    return Span{from, length < 2 ? length : length - 2};
}

// Name up to the marker, value after the first header end that follows it.
bool ReadFieldAfterHeader(std::string_view part, std::size_t nameStart, const std::string& marker, Span& name,
                          Span& value)
{
    const std::size_t end = part.find(marker, nameStart);
    if (end == std::string_view::npos)
        return false;
    name = Span{nameStart, end - nameStart};
    const std::size_t after = end + marker.size();
    const std::string& contentEnd = Markers().contentEnd;
    const std::size_t contentStart = part.find(contentEnd, after);
    if (contentStart != std::string_view::npos)
        value = ValueUpToLineEnd(part, contentStart + contentEnd.size());
    return true;
}

} // namespace

bool CUnperfectedPost::PushData(const char* data, std::uint64_t count)
{
    return data == nullptr || count == 0 || m_bytes.Append(data, static_cast<std::size_t>(count));
}

void CUnperfectedPost::Clear()
{
    m_bytes.Shrink(static_cast<std::size_t>(m_pendingStart));
}

void CUnperfectedPost::Reset(const char* data, std::uint64_t count)
{
    Clear();
    PushData(data, count);
}

void CUnperfectedPost::Remove_First_Of(std::uint64_t count)
{
    if (count >= GetWrittenSize())
        Clear();
    else
        m_bytes.Erase(static_cast<std::size_t>(m_pendingStart), static_cast<std::size_t>(count));
}

void CUnperfectedPost::Remove_Last_Of(std::uint64_t count)
{
    if (count >= GetWrittenSize())
        Clear();
    else
        m_bytes.Shrink(static_cast<std::size_t>(m_bytes.size() - count));
}

void CUnperfectedPost::Release()
{
    m_bytes.Release();
    m_pendingStart = 0;
}

bool CUnperfectedPost::CreatePostData(Span& name, Span& value, const std::string& delimiter)
{
    const char* pending = GetData();
    if (pending == nullptr || delimiter.empty())
        return false;
    const std::string_view held(pending, static_cast<std::size_t>(GetWrittenSize()));
    if (held.find(delimiter) == std::string_view::npos)
        return false;
    const std::string separator = delimiter + "\r\n";
    const std::string closing = delimiter + "--\r\n";
    const std::size_t start = held.find(separator);
    if (start == std::string_view::npos)
        return false;
    const std::size_t next = held.find(separator, start + separator.size());
    const std::size_t close = next != std::string_view::npos ? next : held.find(closing);
    if (close == std::string_view::npos || close < start)
        return false;
    Span nameInPart;
    Span valueInPart;
    if (!ParsingPostData(held.substr(start, close - start), nameInPart, valueInPart))
        return false;
    name = Span{m_pendingStart + start + nameInPart.offset, nameInPart.length};
    value = Span{m_pendingStart + start + valueInPart.offset, valueInPart.length};
    m_pendingStart += close;
    // The last part: the closing delimiter and anything after it go.
    if (next == std::string_view::npos)
        Clear();
    return true;
}

CUnperfectedPost::Span CUnperfectedPost::KeepPending()
{
    const Span span{m_pendingStart, GetWrittenSize()};
    m_pendingStart = m_bytes.size();
    return span;
}

std::string_view CUnperfectedPost::Kept(const Span& span) const
{
    if (span.offset > m_pendingStart || span.length > m_pendingStart - span.offset)
        return std::string_view();
    return std::string_view(m_bytes.data() + span.offset, static_cast<std::size_t>(span.length));
}

char* CUnperfectedPost::KeptBytes(const Span& span)
{
    if (span.offset > m_pendingStart || span.length > m_pendingStart - span.offset)
        return nullptr;
    return m_bytes.data() + span.offset;
}

bool CUnperfectedPost::ParsingPostData(std::string_view part, Span& name, Span& value)
{
    const PartMarkers& markers = Markers();
    const std::size_t start = part.find(markers.nameStart);
    if (start == std::string_view::npos || part.find(markers.fileName) != std::string_view::npos)
        return false;
    const std::size_t nameStart = start + markers.nameStart.size();
    const std::string& nameEndMarker = markers.nameEnd;
    const std::size_t nameEnd = part.find(nameEndMarker, nameStart);
    if (nameEnd != std::string_view::npos) {
        name = Span{nameStart, nameEnd - nameStart};
        value = ValueUpToLineEnd(part, nameEnd + nameEndMarker.size());
        return true;
    }
    if (ReadFieldAfterHeader(part, nameStart, markers.contentType, name, value))
        return true;
    ReadFieldAfterHeader(part, nameStart, markers.contentLength, name, value);
    return true;
}
