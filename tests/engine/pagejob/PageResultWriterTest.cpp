#include "engine/pagejob/PageJobResults.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text/Utf8Text.h"
#include "common/util/TextConversion.h"

namespace {

// An array of count entries, each with a name of one-, two-, three- and
// four-byte characters, so that pieces may end inside any of them.
std::string Entries(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + std::string(R"({"fileName":"f)") + std::to_string(i) +
                "-a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"saveFileSize\":" + std::to_string(i * 7) + "}";
    return text + "]";
}

} // namespace

// A result reads back as the text written, whole, in pieces that each
// hold whole characters and as its wide document text, however it was
// written: small ones are kept as text, large ones deflated.
TEST(PageResultWriterTest, AResultReadsBackAsItsTextInPiecesOfWholeCharacters)
{
    const struct {
        const char* name;
        std::size_t entries;
        std::size_t step; // bytes per append, 0 for the whole text at once
        bool packed;
    } cases[] = {
        {"small, at once", 10, 0, false},
        {"small, byte by byte", 10, 1, false},
        {"large, at once", 40000, 0, true},
        {"large, in uneven steps", 40000, 997, true},
    };
    for (const auto& one : cases) {
        const std::string text = Entries(one.entries);
        CPageResultWriter writer;
        const std::size_t step = one.step == 0 ? text.size() : one.step;
        for (std::size_t at = 0; at < text.size(); at += step)
            writer.Append(std::string_view(text).substr(at, step));
        const PageResult result = writer.Take();
        EXPECT_EQ(!result.packed.empty(), one.packed) << one.name;
        if (one.packed) {
            EXPECT_LT(result.packed.size(), text.size() / 4) << one.name;
        }
        EXPECT_EQ(result.Size(), text.size()) << one.name;
        EXPECT_EQ(result.Whole(), text) << one.name;
        std::string joined;
        std::size_t pieces = 0;
        result.ForEachPiece([&](std::string_view piece) {
            ++pieces;
            std::wstring wide;
            EXPECT_TRUE(CleanUtf8ToWide(piece, wide))
                << one.name << ": piece " << pieces << " cuts a character";
            joined.append(piece);
        });
        EXPECT_EQ(joined, text) << one.name;
        if (one.packed) {
            EXPECT_GT(pieces, 1u) << one.name;
        }
        EXPECT_EQ(result.Text(), L"{\"files\":" + Utf8ToWide(text) + L"}") << one.name;
    }
}
