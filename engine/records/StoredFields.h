#pragma once

// One table of stored fields per record kind. Each entry names the storage
// key, how its text converts (the codec) and the record's accessors, so that
// the same line drives SetValue (text into the field), the stored row (field
// into text) and the key list of the kind's table.
//
// A reader throws CStoredValueConversionError (naming the key, never the
// value) when the text does not convert; the field keeps its value then.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/util/TextConversion.h"
#include "engine/records/StoredCell.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"

template <typename R> struct StoredField {
    using Reader = std::function<void(R&, const char* key, const char* value)>;
    using Writer = std::function<std::string(const R&)>;

    const char* key;
    Reader read;
    // Empty for a field that is only read back (file and slice rows are
    // written by their stores).
    Writer write;
};

template <typename R> class StoredFieldTable {
public:
    StoredFieldTable(std::initializer_list<StoredField<R>> fields) : m_fields(fields)
    {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            m_index.emplace(m_fields[i].key, i);
    }

    // Hands the text to the key's reader; false for a key the table lacks
    // and for a missing key or value.
    bool Read(R& record, const char* key, const char* value) const
    {
        if (key == nullptr || value == nullptr)
            return false;
        const auto entry = m_index.find(std::string_view(key));
        if (entry == m_index.end())
            return false;
        m_fields[entry->second].read(record, key, value);
        return true;
    }

    // Every written field in table order.
    StoredRow Write(const R& record) const
    {
        StoredRow row;
        row.reserve(m_fields.size());
        for (const StoredField<R>& field : m_fields) {
            if (field.write)
                row.push_back({field.key, field.write(record)});
        }
        return row;
    }

    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        keys.reserve(m_fields.size());
        for (const StoredField<R>& field : m_fields)
            keys.emplace_back(field.key);
        return keys;
    }

private:
    std::vector<StoredField<R>> m_fields;
    // Keyed by the fields' own key texts: a row's every cell is looked up
    // at every level of its record's kind, and a key made as a string for
    // each lookup cost an allocation per cell.
    std::unordered_map<std::string_view, std::size_t> m_index;
};

// Stored-text readers of the file and slice columns: a number or flag that
// does not convert raises the conversion error naming the column.
std::wstring StoredWide(const char* key, const char* value);
std::string StoredUtf8(const char* key, const char* value);
std::uint64_t StoredUnsigned(const char* key, const char* value);
std::int64_t StoredSigned(const char* key, const char* value);
bool StoredFlag(const char* key, const char* value);
// An IV column holds 16 raw bytes (the store has deciphered them).
const unsigned char* StoredBytes(const char* key, const char* value);

// What a number key does with a text that does not convert.
enum class eBadStoredNumber { Raise, KeepValue, Replace };

// Field builders. Each takes the key, the record's getter and setter and,
// where the codec needs it, its options. Read-only fields give a reader
// (Read) and a setter.
template <typename R> struct StoredFields {
    using Field = StoredField<R>;
    template <typename V> using Getter = V (R::*)() const;
    template <typename V> using Setter = void (R::*)(V);

    // Read only: the reader's value goes to the setter.
    template <typename Arg, typename V>
    static Field Read(const char* key, Setter<Arg> set, V (*reader)(const char*, const char*))
    {
        return {key, [set, reader](R& r, const char* k, const char* v) { (r.*set)(reader(k, v)); }, {}};
    }

    static Field WideText(const char* key, Getter<std::wstring> get, Setter<std::wstring> set)
    {
        return {key, [set](R& r, const char*, const char* v) { (r.*set)(Utf8ToWide(v)); },
                [get](const R& r) { return WideToUtf8((r.*get)()); }};
    }

    static Field Utf8Text(const char* key, Getter<std::string> get, Setter<std::string> set)
    {
        return {key, [set](R& r, const char*, const char* v) { (r.*set)(std::string(v)); },
                [get](const R& r) { return (r.*get)(); }};
    }

    // Encrypted under the transfer id the record holds; empty stays empty.
    static Field SecretWide(const char* key, Getter<std::wstring> get, Setter<std::wstring> set)
    {
        return {key, [set](R& r, const char* k, const char* v) { (r.*set)(Utf8ToWide(Open(r, k, v))); },
                [get](const R& r) { return R::EncryptText(r.GetTransferId(), (r.*get)()); }};
    }

    static Field SecretUtf8(const char* key, Getter<std::string> get, Setter<std::string> set)
    {
        return {key, [set](R& r, const char* k, const char* v) { (r.*set)(Open(r, k, v)); },
                [get](const R& r) { return R::EncryptText(r.GetTransferId(), Utf8ToWide((r.*get)())); }};
    }

    // JSON values: their compact text, encrypted.
    static Field SecretJson(const char* key, Getter<std::wstring> toText, void (R::*set)(const std::wstring&))
    {
        return {key, [set](R& r, const char* k, const char* v) { (r.*set)(Utf8ToWide(Open(r, k, v))); },
                [toText](const R& r) { return R::EncryptText(r.GetTransferId(), (r.*toText)()); }};
    }

    template <typename T>
    static Field Number(const char* key, Getter<T> get, Setter<T> set,
                        eBadStoredNumber bad = eBadStoredNumber::Raise, T replacement = T())
    {
        return {key,
                [set, bad, replacement](R& r, const char* k, const char* v) {
                    T number{};
                    if (ParseStoredNumber(v, number))
                        (r.*set)(number);
                    else if (bad == eBadStoredNumber::Replace)
                        (r.*set)(replacement);
                    else if (bad == eBadStoredNumber::Raise)
                        throw CStoredValueConversionError(k, "not a decimal number in range");
                },
                [get](const R& r) { return std::to_string((r.*get)()); }};
    }

    // Stored as its 32-bit value.
    template <typename E> static Field Enumeration(const char* key, Getter<E> get, Setter<E> set)
    {
        return {key,
                [set](R& r, const char* k, const char* v) {
                    std::int32_t number = 0;
                    if (!ParseStoredNumber(v, number))
                        throw CStoredValueConversionError(k, "not a decimal number in range");
                    (r.*set)(static_cast<E>(number));
                },
                [get](const R& r) { return std::to_string(static_cast<std::int32_t>((r.*get)())); }};
    }

    static Field Flag(const char* key, Getter<bool> get, Setter<bool> set)
    {
        return {key,
                [set](R& r, const char* k, const char* v) {
                    bool flag = false;
                    if (!ParseStoredFlag(v, flag))
                        throw CStoredValueConversionError(k, "not a flag");
                    (r.*set)(flag);
                },
                [get](const R& r) { return FormatStoredFlag((r.*get)()); }};
    }

    static Field Time(const char* key, Getter<boost::posix_time::ptime> get,
                      bool (R::*set)(const std::string&))
    {
        return {key,
                [set](R& r, const char* k, const char* v) {
                    if (!(r.*set)(std::string(v)))
                        throw CStoredValueConversionError(k, "not a date and time");
                },
                [get](const R& r) { return FormatStoredTime((r.*get)()); }};
    }

    // The text of an encrypted value, opened with the record's transfer id.
    static std::string Open(const R& r, const char* key, const char* value)
    {
        bool failed = false;
        std::string plain = R::DecryptTextToString(r.GetTransferId(), value, failed);
        if (failed)
            throw CStoredValueConversionError(key, "encrypted value does not open");
        return plain;
    }
};
