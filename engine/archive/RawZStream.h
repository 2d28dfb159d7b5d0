#pragma once

// A raw (headerless) zlib stream, ended with its owner: the deflate of a zip
// member, and the deflate and inflate of a page job's kept result.

#include <zlib.h>

class CRawZStream {
public:
    enum class Direction { Deflate, Inflate };

    // level is read for a deflate only.
    explicit CRawZStream(Direction direction, int level = Z_DEFAULT_COMPRESSION)
        : m_deflating(direction == Direction::Deflate)
    {
        m_ok = m_deflating
                   ? ::deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK
                   : ::inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~CRawZStream()
    {
        if (m_ok && m_deflating)
            ::deflateEnd(&m_stream);
        else if (m_ok)
            ::inflateEnd(&m_stream);
    }
    CRawZStream(const CRawZStream&) = delete;
    CRawZStream& operator=(const CRawZStream&) = delete;

    bool Ok() const { return m_ok; }
    z_stream& Stream() { return m_stream; }

private:
    z_stream m_stream{};
    const bool m_deflating;
    bool m_ok = false;
};
