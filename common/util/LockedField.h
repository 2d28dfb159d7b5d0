#pragma once

// One field behind its own reader-writer lock. Records that many threads read
// all the time (file and slice progress, configuration values) lock each field
// on its own, so a writer of one field never blocks readers of the others.
// Getters return copies so no reference escapes the lock. The lock is one
// word (CSharedWordMutex), so a flag's field takes 8 bytes, not 64, and a
// record's fields share cache lines.

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/thread/SharedWordMutex.h"

template <typename T> class LockedField {
public:
    LockedField() : m_value() {}
    explicit LockedField(T initial) : m_value(std::move(initial)) {}
    LockedField(const LockedField&) = delete;
    LockedField& operator=(const LockedField&) = delete;

    T Get() const
    {
        std::shared_lock<CSharedWordMutex> lock(m_mutex);
        return m_value;
    }

    void Set(T value)
    {
        std::unique_lock<CSharedWordMutex> lock(m_mutex);
        m_value = std::move(value);
    }

    // Stores value and hands back the one it replaced, in one locked step.
    T Exchange(T value)
    {
        std::unique_lock<CSharedWordMutex> lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

    // Runs f on the value under the exclusive lock (read-modify-write).
    template <typename F> auto Update(F&& f)
    {
        std::unique_lock<CSharedWordMutex> lock(m_mutex);
        return f(m_value);
    }

    // Runs f on the value under the shared lock (compound reads of a container).
    template <typename F> auto Read(F&& f) const
    {
        std::shared_lock<CSharedWordMutex> lock(m_mutex);
        return f(m_value);
    }

    // For operations that must hold several field locks together, in the
    // record's lock order; the holder then works on ValueLocked().
    CSharedWordMutex& Mutex() const { return m_mutex; }
    T& ValueLocked() { return m_value; }
    const T& ValueLocked() const { return m_value; }

private:
    mutable CSharedWordMutex m_mutex;
    T m_value;
};

// Accessor macros: each declares one locked member and its public accessors,
// so a record class reads as the list of its fields. They leave the class in
// the private section.
//
//   LOCKED_FIELD(std::wstring, FileName, L"")   GetFileName() / SetFileName(v)
//   LOCKED_FLAG(Folder, false)                  IsFolder() / SetFolder(v)
//   LOCKED_IS_FLAG(IsRemove, false)             IsRemove() / IsRemove(v)
#define LOCKED_FIELD(Type, Name, Default)                                                                    \
public:                                                                                                      \
    Type Get##Name() const                                                                                   \
    {                                                                                                        \
        return m_##Name.Get();                                                                               \
    }                                                                                                        \
    void Set##Name(Type value)                                                                               \
    {                                                                                                        \
        m_##Name.Set(std::move(value));                                                                      \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    LockedField<Type> m_##Name{Default};

#define LOCKED_FLAG(Name, Default)                                                                           \
public:                                                                                                      \
    bool Is##Name() const                                                                                    \
    {                                                                                                        \
        return m_##Name.Get();                                                                               \
    }                                                                                                        \
    void Set##Name(bool value)                                                                               \
    {                                                                                                        \
        m_##Name.Set(value);                                                                                 \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    LockedField<bool> m_##Name{Default};

#define LOCKED_IS_FLAG(Name, Default)                                                                        \
public:                                                                                                      \
    bool Name() const                                                                                        \
    {                                                                                                        \
        return m_##Name.Get();                                                                               \
    }                                                                                                        \
    void Name(bool value)                                                                                    \
    {                                                                                                        \
        m_##Name.Set(value);                                                                                 \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    LockedField<bool> m_##Name{Default};
