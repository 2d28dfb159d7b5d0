#pragma once

// Field declarations of the request records. Each macro declares one private
// member with its default and the public accessors the rest of the engine
// uses, so a record class reads as a list of its fields. The macros leave the
// class in the private section; declare public members before them or after
// an explicit "public:".
//
//   RECORD_FIELD(std::wstring, Action, L"")     SetAction(value) / GetAction()
//   RECORD_FIELD_GET(std::wstring, RootPath, L"")  GetRootPath() only; the
//                                                  setter is written by hand
//   RECORD_FLAG(IsProxy, false)                 IsProxy(bool) / IsProxy()
//
// Setters take their argument by value; getters return copies.
//
// The SHARED forms hold an atomic member: for the few values that another
// thread changes while the record's job runs (a stop from the manager, the
// retry scheduler). Same accessors.

#include <atomic>
#include <utility>

#define RECORD_FIELD_GET(Type, Name, Default)                                                                \
public:                                                                                                      \
    Type Get##Name() const                                                                                   \
    {                                                                                                        \
        return m_##Name;                                                                                     \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    Type m_##Name = Default;

#define RECORD_FIELD(Type, Name, Default)                                                                    \
public:                                                                                                      \
    void Set##Name(Type value)                                                                               \
    {                                                                                                        \
        m_##Name = std::move(value);                                                                         \
    }                                                                                                        \
    RECORD_FIELD_GET(Type, Name, Default)

#define RECORD_FLAG(Name, Default)                                                                           \
public:                                                                                                      \
    void Name(bool value)                                                                                    \
    {                                                                                                        \
        m_##Name = value;                                                                                    \
    }                                                                                                        \
    bool Name() const                                                                                        \
    {                                                                                                        \
        return m_##Name;                                                                                     \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    bool m_##Name = Default;

#define RECORD_SHARED_FIELD(Type, Name, Default)                                                             \
public:                                                                                                      \
    void Set##Name(Type value)                                                                               \
    {                                                                                                        \
        m_##Name.store(value);                                                                               \
    }                                                                                                        \
    Type Get##Name() const                                                                                   \
    {                                                                                                        \
        return m_##Name.load();                                                                              \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    std::atomic<Type> m_##Name{Default};

#define RECORD_SHARED_FLAG(Name, Default)                                                                    \
public:                                                                                                      \
    void Name(bool value)                                                                                    \
    {                                                                                                        \
        m_##Name.store(value);                                                                               \
    }                                                                                                        \
    bool Name() const                                                                                        \
    {                                                                                                        \
        return m_##Name.load();                                                                              \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    std::atomic<bool> m_##Name{Default};
