#pragma once

// The job's counts, each read and changed whole from any of its threads:
// the files of its list, the files it finished, the items handed to its
// senders and the senders at work.

#include "common/util/LockedField.h"

class CJobCounter {
public:
    void Set(int value) { m_value.Set(value); }
    void Add(int n)
    {
        m_value.Update([n](int& value) { value += n; });
    }
    int Get() const { return m_value.Get(); }

private:
    LockedField<int> m_value{0};
};

struct JobCounters {
    CJobCounter totalFiles;
    CJobCounter completedFiles;
    CJobCounter transferItems;
    CJobCounter transferringThreads;
};
