#include "engine/filemodel/TemporaryFileRemoval.h"

#include <boost/filesystem.hpp>
#include <boost/locale/encoding_utf.hpp>

void RemoveTemporaryFile(const std::wstring& path)
{
    if (path.empty()) {
        return;
    }
    boost::system::error_code error;
    // A missing entry is no error; remove() reports it as "nothing removed".
    boost::filesystem::remove(boost::filesystem::path(boost::locale::conv::utf_to_utf<char>(path)), error);
}
