#include "common/util/TextConversion.h"

#include <boost/locale/encoding_utf.hpp>

std::wstring Utf8ToWide(const std::string& utf8)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(utf8.c_str(), boost::locale::conv::skip);
}

std::string WideToUtf8(const std::wstring& wide)
{
    return boost::locale::conv::utf_to_utf<char>(wide.c_str(), boost::locale::conv::skip);
}
