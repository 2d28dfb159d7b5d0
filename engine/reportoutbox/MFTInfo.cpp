#include "engine/reportoutbox/MFTInfo.h"

#include "common/constants/ProtocolNames.h"
#include "common/util/TextConversion.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

bool ReadInteger(const char* value, std::int32_t& out)
{
    if (value == nullptr)
        return false;
    try {
        std::size_t used = 0;
        const long long number = std::stoll(value, &used);
        if (used != std::strlen(value))
            return false;
        out = static_cast<std::int32_t>(number);
        return true;
    } catch (const std::exception&) {
        return false; // not a number: the field keeps its value
    }
}

} // namespace

void CMFTInfo::SetValue(const char* column, const char* value)
{
    if (column == nullptr || value == nullptr)
        return;
    const std::string name = column;
    std::int32_t number = 0;
    if (name == MFT_IDX_COLUMN_NAME) {
        if (ReadInteger(value, number))
            m_index = number;
    } else if (name == MFT_TRANSFERID_COLUMN_NAME) {
        m_transferId = value;
    } else if (name == MFT_ACTION_COLUMN_NAME) {
        if (ReadInteger(value, number))
            m_action = static_cast<eMFTTRANSFER_ACTION>(number);
    } else if (name == MFT_CONTENTS_COLUMN_NAME) {
        m_contents = Utf8ToWide(value);
    } else if (name == MFT_FILE_LIST_COLUMN_NAME) {
        m_fileList = Utf8ToWide(value);
    } else if (name == MFT_VIRTUAL_FILE_LIST_COLUMN_NAME) {
        m_virtualFileList = Utf8ToWide(value);
    } else if (name == MFT_FILEID_COLUMN_NAME) {
        m_fileId = value;
    }
}
