#include "tray/ui/DropZone.h"

#include "tray/ui/TrayTaskBar.h"

DropZone::DropZone(CTrayTaskBar* taskBar)
    : m_taskBar(taskBar), m_target(std::make_unique<GTKDropTarget>(this))
{
    m_target->createWindow();
}

DropZone::~DropZone()
{
    m_target->destroyWindow();
}

void DropZone::Show(const DropZoneSettings& settings)
{
    m_commandId = settings.commandId;
    m_websocket = settings.folder.websocket;
    m_target->Show(settings);
}

void DropZone::Hide()
{
    m_target->Hide();
}

void DropZone::Hide(const std::wstring& id)
{
    if (id == m_commandId)
        m_target->Hide();
}

bool DropZone::IsDragEnter()
{
    return m_target && m_target->IsDragEnter();
}

std::wstring DropZone::GetDropZoneCommandId()
{
    return m_commandId;
}

bool DropZone::IsShow()
{
    return m_target->IsShown();
}

void DropZone::OnDropFiles()
{
    Hide(m_commandId);
}

void DropZone::OnDragLeave()
{
    CTrayTaskBar::SendFileInfo(m_commandId, m_websocket ? L"[]" : L"{\"value\":[]}", m_websocket);
    m_taskBar->HideDropZone(m_commandId);
}

void DropZone::OnDropAnswer(const std::wstring& commandId, const std::wstring& answer, bool websocket)
{
    CTrayTaskBar::SendFileInfo(commandId, answer, websocket);
    m_taskBar->EraseDialogId(commandId);
}
