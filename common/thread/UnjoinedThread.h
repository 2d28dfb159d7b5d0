#pragma once

// An owner that goes while its thread still runs has a fault: the thread
// would run on a freed object. The owner's destructor says so here (an
// error line naming the owner) instead of letting the thread go; the test
// programs install a report that fails the running test.

#include <string>

using UnjoinedThreadReport = void (*)(const std::string& owner);
void SetUnjoinedThreadReport(UnjoinedThreadReport report);

void NotifyUnjoinedThread(const std::string& owner);
