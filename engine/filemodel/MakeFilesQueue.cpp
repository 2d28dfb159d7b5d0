#include "engine/filemodel/MakeFilesQueue.h"

#include "common/json/JsonParse.h"

CMakeFilesInfo::CMakeFilesInfo(const std::wstring& json)
{
    // A text that does not parse leaves a null document: the consumer then
    // finds no files and no last-batch mark.
    if (!ParseJson(m_document, json))
        m_document.SetNull();
}
