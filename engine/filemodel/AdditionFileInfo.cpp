#include "engine/filemodel/AdditionFileInfo.h"

#include <cstring>

#include "engine/filemodel/FileInfoJson.h"

CAdditionFileInfo::CAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath,
                                     eTransferMode mode, bool sliceTransfer)
    : m_transferURL(transferURL), m_filePath(filePath), m_mode(mode), m_sliceTransfer(sliceTransfer)
{
}

CAdditionFileInfo::CAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath,
                                     eTransferMode mode, bool sliceTransfer, const std::string& rowId,
                                     const std::string& controlId)
    : m_transferURL(transferURL), m_filePath(filePath), m_mode(mode), m_sliceTransfer(sliceTransfer),
      m_rowId(rowId), m_controlId(controlId)
{
}

void CAdditionFileInfo::SetAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath)
{
    m_transferURL = transferURL;
    m_filePath = filePath;
}

void CAdditionFileInfo::SetEncryptIV(const unsigned char* iv)
{
    if (iv != nullptr) {
        std::memcpy(m_encryptIV.data(), iv, m_encryptIV.size());
    }
}

void CAdditionFileInfo::SetEncryptKey(const unsigned char* key)
{
    if (key != nullptr) {
        std::memcpy(m_encryptKey.data(), key, m_encryptKey.size());
    }
}

void CAdditionFileInfo::SetPostData(const WValue& json)
{
    StoreJsonObjectMembers(json, m_postData);
}

void CAdditionFileInfo::SetYelInfo(const WValue& json)
{
    StoreJsonObjectMembers(json, m_yelInfo);
}

bool CAdditionFileInfo::CallExcludeFile(const std::wstring& url, const std::wstring& filePath,
                                        const std::wstring& fileName, const std::wstring& folderName,
                                        std::uint64_t fileSize, std::int64_t modificationTime, bool folder,
                                        std::wstring& integrity) const
{
    return CallExcludeFileCallback(m_excludeFileCallback, url, filePath, fileName, folderName, fileSize,
                                   modificationTime, folder, integrity);
}

CAdditionUploadFileInfo::CAdditionUploadFileInfo(const std::wstring& transferURL,
                                                 const std::wstring& filePath, eTransferMode mode,
                                                 bool createParentFolder, bool sliceTransfer,
                                                 const std::string& rowId, const std::string& controlId)
    : CAdditionFileInfo(transferURL, filePath, mode, sliceTransfer, rowId, controlId),
      m_createParentFolder(createParentFolder)
{
}

CAdditionDownloadFileInfo::CAdditionDownloadFileInfo(const std::wstring& transferURL,
                                                     const std::wstring& filePath,
                                                     const std::wstring& fileName, std::uint64_t fileSize,
                                                     eTransferMode mode, bool sliceTransfer,
                                                     const std::string& rowId, const std::string& controlId)
    : CAdditionFileInfo(transferURL, filePath, mode, sliceTransfer, rowId, controlId), m_fileName(fileName),
      m_fileSize(fileSize)
{
}

CAdditionKeldaECMDownloadFileInfo::CAdditionKeldaECMDownloadFileInfo(
    const std::wstring& transferURL, const std::wstring& pageUrl, const std::wstring& user,
    const std::wstring& filePath, const std::wstring& fileName, std::uint64_t fileSize, bool origin,
    eTransferMode mode, bool sliceTransfer, const std::string& rowId, const std::string& controlId)
    : CAdditionDownloadFileInfo(transferURL, filePath, fileName, fileSize, mode, sliceTransfer, rowId,
                                controlId),
      m_pageUrl(pageUrl), m_user(user), m_origin(origin)
{
}
