/*
 * Builds the ordered parts of a request body in slots that are reused from request to request.
 * NextPart hands out the slot after the last live part and adds one only when none is left over,
 * while Clear merely sets the live count to 0. A reused slot may still hold an earlier part's
 * texts, so MakeHeader and MakeFile must set every field; a new field in POST_DATA has to be set
 * in both.
 */
#include "engine/http/TolvPost.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/util/TextConversion.h"

CTolvPost::CTolvPost(std::string charset) : m_charset(std::move(charset)) {}

namespace {

// A kept part's text that grew large (a merged slice's piece list) goes
// with its request.
constexpr std::size_t kKeptTextBytes = 4096;

template <typename Text> void LetGoIfLarge(Text& text)
{
    // Capacity counts, not length, because it is what a kept slot goes on holding. Swapping with
    // an empty temporary gives the storage up, which clear() need not do. Where wchar_t has 4
    // bytes, a wide text goes once its capacity exceeds 1024 characters.
    if (text.capacity() * sizeof(typename Text::value_type) > kKeptTextBytes)
        Text().swap(text);
}

// WideToUtf8 into the text's own storage, with the same bytes: ASCII is
// copied up to a NUL, and any other text is converted whole by it.
void AssignUtf8(std::string& target, const std::wstring& wide)
{
    target.resize(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(wide[i]);
        if (unit == 0) {
            target.resize(i);
            return;
        }
        // The ASCII bytes already written are replaced too: "ab" followed by an accented letter is
        // converted again from the start.
        if (unit >= 0x80) {
            target = WideToUtf8(wide);
            return;
        }
        target[i] = static_cast<char>(unit);
    }
}

} // namespace

void CTolvPost::Clear()
{
    for (std::size_t i = 0; i < m_size; ++i) {
        POST_DATA& part = m_parts[i];
        LetGoIfLarge(part.name);
        LetGoIfLarge(part.value);
        LetGoIfLarge(part.utf8Name);
        LetGoIfLarge(part.utf8Value);
        // Not owned, so a kept slot must not go on pointing at a stream its owner may have freed.
        part.stream = nullptr;
    }
    m_size = 0;
    m_charset = "UTF-8";
}

std::int32_t CTolvPost::Size() const
{
    return static_cast<std::int32_t>(m_size);
}

const CTolvPost::POST_DATA* CTolvPost::GetPostData(std::int32_t index) const
{
    if (index < 0 || index >= Size())
        return nullptr;
    return &m_parts[static_cast<std::size_t>(index)];
}

CTolvPost::POST_DATA& CTolvPost::NextPart()
{
    // Growing the vector may move the parts, so pointers from GetPostData and references from here
    // do not outlast the next added part.
    if (m_size == m_parts.size())
        m_parts.emplace_back();
    return m_parts[m_size++];
}

void CTolvPost::MakeHeader(const std::wstring& name, std::wstring value)
{
    // The search stops at the live parts; a leftover slot may still carry the same name.
    const auto end = m_parts.begin() + static_cast<std::ptrdiff_t>(m_size);
    const auto earlier =
        std::find_if(m_parts.begin(), end, [&](const POST_DATA& part) { return part.name == name; });
    // The earlier field goes to the end, where the new one is written.
    if (earlier != end) {
        // With a, b, c live and a new b, the rotation gives a, c, b and the count drops to 2;
        // NextPart then returns the old b's slot and the count is 3 again.
        std::rotate(earlier, earlier + 1, end);
        --m_size;
    }
    POST_DATA& part = NextPart();
    part.name = name;
    AssignUtf8(part.utf8Name, name);
    // Must come before the move below, which leaves value without its text.
    AssignUtf8(part.utf8Value, value);
    part.value = std::move(value);
    part.isFile = false;
    part.fileFieldName.clear();
    part.contentType.clear();
    part.stream = nullptr;
    part.length = 0;
}

void CTolvPost::MakeFile(const std::string& fieldName, const std::wstring& fileName, void* stream,
                         std::int64_t length)
{
    POST_DATA& part = NextPart();
    part.name.clear();
    part.value.clear();
    part.isFile = true;
    part.fileFieldName = fieldName;
    AssignUtf8(part.utf8Name, fileName);
    part.utf8Value.clear();
    part.contentType = GetContentType(fileName);
    part.stream = stream;
    part.length = length;
}

void CTolvPost::MakeFile(const std::wstring& fileName, void* stream, std::int64_t length)
{
    MakeFile("_file", fileName, stream, length);
}

std::string CTolvPost::GetContentType(const std::wstring&)
{
    return "application/octet-stream";
}
