#pragma once

#include <set>
#include <string>

// The machine's local IPv4 addresses as one transfer job or speed check sees
// them: sessions take their local address from the list in turn. No lock:
// the list is filled and pruned before any session reads it.
class CAdapter {
public:
    CAdapter() = default;
    // A list given by the owner instead of the machine's (also for tests).
    explicit CAdapter(std::set<std::wstring> addresses);

    // Replaces the list with the machine's current local addresses.
    void FindAdapterList();
    std::set<std::wstring> GetAdapterList() const;
    // The address for session n: entry n modulo the list's size in text order;
    // empty when the list is empty (the session then binds to nothing).
    std::wstring GetAdapterList(int n) const;
    // Drops every address from which a request to the URL's server fails.
    // Nothing happens for an empty URL or a list of one address or none.
    void CheckValidAdapterList(const std::wstring& url);

    // The server origin and "/" that CheckValidAdapterList probes.
    static std::wstring ProbeUrl(const std::wstring& url);

private:
    std::set<std::wstring> m_adapterList;
};
