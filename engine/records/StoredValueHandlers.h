#pragma once

// Building blocks of the SetValue key tables: each turns a stored text into
// its field's value by the key's stored form and calls the field's setter.

#include <functional>
#include <string>
#include <unordered_map>

#include "common/util/TextConversion.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"
#include "engine/records/TransferBaseInfo.h"

// What a number key does with a text that does not convert.
enum class eBadStoredNumber { Raise, KeepValue, Replace };

template <typename R>
struct StoredValueHandlers {
    using Handler = std::function<void(R&, const std::string& key, const std::string& value)>;
    using Table = std::unordered_map<std::string, Handler>;

    static Handler WideText(void (R::*set)(std::wstring))
    {
        return [set](R& r, const std::string&, const std::string& v) { (r.*set)(Utf8ToWide(v)); };
    }

    static Handler Utf8Text(void (R::*set)(std::string))
    {
        return [set](R& r, const std::string&, const std::string& v) { (r.*set)(v); };
    }

    // Opened with the transfer id the record holds now; empty stays empty.
    static std::string OpenUtf8(const R& r, const std::string& key, const std::string& v)
    {
        bool failed = false;
        std::string plain = CTransferBaseInfo::DecryptTextToString(r.GetTransferId(), v, failed);
        if (failed) {
            throw CStoredValueConversionError(key, "encrypted value does not open");
        }
        return plain;
    }

    static std::wstring OpenWide(const R& r, const std::string& key, const std::string& v)
    {
        return Utf8ToWide(OpenUtf8(r, key, v));
    }

    static Handler EncryptedWide(void (R::*set)(std::wstring))
    {
        return [set](R& r, const std::string& k, const std::string& v) { (r.*set)(OpenWide(r, k, v)); };
    }

    static Handler EncryptedUtf8(void (R::*set)(std::string))
    {
        return [set](R& r, const std::string& k, const std::string& v) { (r.*set)(OpenUtf8(r, k, v)); };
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
