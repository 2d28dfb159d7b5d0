#pragma once

// Building blocks of the SetValue key tables: each turns a stored text into
// its field's value by the key's stored form and calls the field's setter.

#include <functional>
#include <string>
#include <unordered_map>

#include <boost/locale/encoding_utf.hpp>

#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"
#include "engine/records/TransferBaseInfo.h"

// What a number key does with a text that does not convert.
enum class eBadStoredNumber { Raise, KeepValue, Replace };

template <typename R>
struct StoredValueHandlers {
    using Handler = std::function<void(R&, const std::string& key, const std::string& value)>;
    using Table = std::unordered_map<std::string, Handler>;

    static std::wstring ToWide(const std::string& text)
    {
        return boost::locale::conv::utf_to_utf<wchar_t>(text);  // invalid bytes dropped
    }

    static Handler WideText(void (R::*set)(std::wstring))
    {
        return [set](R& r, const std::string&, const std::string& v) { (r.*set)(ToWide(v)); };
    }

    static Handler Utf8Text(void (R::*set)(std::string))
    {
        return [set](R& r, const std::string&, const std::string& v) { (r.*set)(v); };
    }

    // Opened with the transfer id the record holds now.
    static std::wstring OpenWide(const R& r, const std::string& key, const std::string& v)
    {
        if (v.empty()) {
            return std::wstring();
        }
        bool failed = false;
        std::wstring plain = CTransferBaseInfo::DecryptText(r.GetTransferId(), v, failed);
        if (failed) {
            throw CStoredValueConversionError(key, "encrypted value does not open");
        }
        return plain;
    }

    static Handler EncryptedWide(void (R::*set)(std::wstring))
    {
        return [set](R& r, const std::string& k, const std::string& v) { (r.*set)(OpenWide(r, k, v)); };
    }

    static Handler EncryptedUtf8(void (R::*set)(std::string))
    {
        return [set](R& r, const std::string& k, const std::string& v) {
            if (v.empty()) {
                (r.*set)(std::string());
                return;
            }
            bool failed = false;
            std::string plain = CTransferBaseInfo::DecryptTextToString(r.GetTransferId(), v, failed);
            if (failed) {
                throw CStoredValueConversionError(k, "encrypted value does not open");
            }
            (r.*set)(std::move(plain));
        };
    }

    template <typename T>
    static Handler Number(void (R::*set)(T), eBadStoredNumber bad = eBadStoredNumber::Raise,
                          T replacement = T())
    {
        return [set, bad, replacement](R& r, const std::string& k, const std::string& v) {
            T number{};
            if (ParseStoredNumber(v, number)) {
                (r.*set)(number);
            } else if (bad == eBadStoredNumber::Replace) {
                (r.*set)(replacement);
            } else if (bad == eBadStoredNumber::Raise) {
                throw CStoredValueConversionError(k, "not a decimal number in range");
            }
        };
    }

    // A 32-bit number taken as the enumeration the setter wants.
    template <typename E>
    static Handler Enumeration(void (R::*set)(E))
    {
        return [set](R& r, const std::string& k, const std::string& v) {
            std::int32_t number = 0;
            if (!ParseStoredNumber(v, number)) {
                throw CStoredValueConversionError(k, "not a decimal number in range");
            }
            (r.*set)(static_cast<E>(number));
        };
    }

    static Handler Flag(void (R::*set)(bool))
    {
        return [set](R& r, const std::string& k, const std::string& v) {
            bool flag = false;
            if (!ParseStoredFlag(v, flag)) {
                throw CStoredValueConversionError(k, "not a flag");
            }
            (r.*set)(flag);
        };
    }

    static Handler Time(bool (R::*set)(const std::string&))
    {
        return [set](R& r, const std::string& k, const std::string& v) {
            if (!(r.*set)(v)) {
                throw CStoredValueConversionError(k, "not a date and time");
            }
        };
    }
};
