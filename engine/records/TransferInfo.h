#pragma once

#include "engine/records/TransferBaseInfo.h"

// A command-started upload (and the base of every other request kind): owns
// the parsed request document.
class CTransferInfo : public CTransferBaseInfo {
public:
    CTransferInfo();
    explicit CTransferInfo(std::string transferId);
    ~CTransferInfo() override;

    // Covers the stored keys of the base record and the added table.
    void SetValue(const char* key, const char* value) override;

    // Parses the request text and copies the recognised keys into the
    // fields. False when the text is not JSON (nothing changes then) or when
    // the content key or IV it names has the wrong length.
    bool LoadFromParams();
    // Takes the request text with the document already parsed from it, so
    // that the next LoadFromParams reads that document instead of parsing
    // the text again: a page's long file list is parsed once, not twice.
    void AdoptRequestParams(std::wstring text, WDocument&& parsed);
    // The same with the text in UTF-8.
    void AdoptRequestParams(std::string text, WDocument&& parsed);

    // Parses the stored request text; empty text leaves the document as it is.
    void SetJsonRequestParams(const std::wstring& text);
    WDocument& GetJsonRequestParams() { return m_JsonRequestParams; }
    const WDocument& GetJsonRequestParams() const { return m_JsonRequestParams; }
    // Compact JSON of the parsed request, empty while it is null.
    std::wstring GetJsonRequestParamsToString() const;
    // The request's "files" member, or null; valid until the next load.
    const WValue* GetFiles() const;

private:
    WDocument m_JsonRequestParams;
    bool m_paramsAdopted = false;
    RECORD_FLAG(IsEncryptMetaData, false)
    RECORD_FLAG(IsEncryptMetaDataV2, false)
    RECORD_FLAG(IsSkipErrorFile, false)
    RECORD_FLAG(IsShowTransferFileStatus, false)
    RECORD_FLAG(IsCancelModifiedUploadFile, false)
    RECORD_FLAG(IsCreateRootFolder, false)
    RECORD_FLAG(IsNewRelayTransfer, false)
    RECORD_FLAG(IsMergeTransfer, false)
    RECORD_FIELD(std::wstring, LastFolderMonitoringUrl, L"")
    RECORD_FIELD(std::string, ScheduleId, "")
    RECORD_FLAG(IsRealTimeSchedule, false)
};
