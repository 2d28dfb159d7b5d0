#include "engine/job/TransferItem.h"

#include <algorithm>
#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include "common/util/TextConversion.h"
#include "engine/filemodel/TemporaryFileRemoval.h"

namespace {

// Closes the handle only when there is a file to delete, so that a slice
// whose temporary file is already gone keeps its source open.
void RemoveSliceFile(const std::wstring& path, CTolvaneFile& file)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::path(WideToUtf8(path)), error) || error)
        return;
    if (file.IsOpen())
        file.Close();
    RemoveTemporaryFile(path);
}

} // namespace

CUploadTransferItem::~CUploadTransferItem()
{
    m_file.Close();
}

bool CUploadTransferItem::Seek(std::uint64_t a, std::uint64_t b)
{
    return m_file.Seek(a + b, SEEK_SET) != -1;
}

void CCompressTransferItem::RemoveCompressFile()
{
    RemoveSliceFile(m_compressFilePath, m_file);
}

void CEncryptTransferItem::SetBeginningEncryptIV(const unsigned char* iv)
{
    std::copy(iv, iv + AES_IV_LENGTH, m_beginningEncryptIV.begin());
}

void CEncryptTransferItem::SetEncryptIV(const unsigned char* iv)
{
    std::copy(iv, iv + AES_IV_LENGTH, m_encryptIV.begin());
}

bool CEncryptTransferItem::Seek(std::uint64_t, std::uint64_t b)
{
    return m_file.Seek(b, SEEK_SET) != -1;
}

void CEncryptTransferItem::RemoveEncryptFile()
{
    RemoveSliceFile(m_encryptFilePath, m_file);
}
