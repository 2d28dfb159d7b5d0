#pragma once

// A RapidJSON output stream that appends to a string: a writer's text goes
// straight where it is wanted, not copied out of a buffer of its own.

#include <string>

class CStringOutput {
public:
    using Ch = char;
    explicit CStringOutput(std::string& out) : m_out(out) {}
    void Put(char c) { m_out.push_back(c); }
    void Flush() {}

private:
    std::string& m_out;
};

// Found by argument lookup from RapidJSON's encoders, which are declared
// before the library's own generic one.
inline void PutUnsafe(CStringOutput& output, char c)
{
    output.Put(c);
}
