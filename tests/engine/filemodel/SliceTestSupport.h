#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/filemodel/FileSlice.h"

namespace tolv::test {

// A slice of the given kind over [start, end].
template <typename Slice = CFileSlice>
std::shared_ptr<Slice> MakeSlice(std::uint64_t start, std::uint64_t end, bool completed = false,
                                 bool enableMerge = false)
{
    auto slice = std::make_shared<Slice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTransferCompleted(completed);
    slice->IsEnableMerge(enableMerge);
    return slice;
}

// A 16-byte chaining value with every byte set to fill.
inline std::array<unsigned char, 16> IV(unsigned char fill)
{
    std::array<unsigned char, 16> iv;
    iv.fill(fill);
    return iv;
}

} // namespace tolv::test
