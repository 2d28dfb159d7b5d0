#pragma once

// The relay notices as the command jobs and the dispatcher reach them: the
// relay download notice senders and the relay completion notices.

#include <memory>

class CRelayNoticeServices;
class CRelayCompletionNotices;

std::shared_ptr<CRelayNoticeServices> MakeAgentRelayNoticeServices();
std::shared_ptr<CRelayCompletionNotices> MakeAgentRelayCompletionNotices();
