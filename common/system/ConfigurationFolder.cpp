#include "common/system/ConfigurationFolder.h"

#include <boost/locale/encoding_utf.hpp>
#include <cstdlib>

std::wstring GetConfigurationFolder()
{
    const char* overridden = std::getenv(TOLVANE_CONFIG_DIR_ENV);
    if (overridden != nullptr && *overridden != '\0')
        return boost::locale::conv::utf_to_utf<wchar_t>(overridden);
    return DEFAULT_CONFIGURATION_FOLDER;
}
