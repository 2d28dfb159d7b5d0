#include "engine/filemodel/TemporaryFileRemoval.h"

#include <boost/filesystem.hpp>

#include "common/util/TextConversion.h"

void RemoveTemporaryFile(const std::wstring& path)
{
    if (path.empty()) {
        return;
    }
    boost::system::error_code error;
    // A missing entry is no error; remove() reports it as "nothing removed".
    boost::filesystem::remove(boost::filesystem::path(WideToUtf8(path)), error);
}
