#pragma once

// Owners of the libcurl objects the HTTP client holds: the easy handle, a
// header list and a MIME form. Each frees its object exactly once.

#include <memory>
#include <string>

#include <curl/curl.h>

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

// A libcurl header list ("Name: value" lines).
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not add the line; the list is kept either way.
    bool Append(const std::string& line)
    {
        curl_slist* longer = curl_slist_append(m_list.get(), line.c_str());
        if (longer == nullptr)
            return false;
        m_list.release();
        m_list.reset(longer);
        return true;
    }
    void Clear() { m_list.reset(); }
    // Hands the list to a new owner (libcurl, for a part's own headers).
    curl_slist* Release() { return m_list.release(); }
    bool Empty() const { return !m_list; }
    curl_slist* Get() const { return m_list.get(); }

private:
    struct SlistFree {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, SlistFree> m_list;
};
