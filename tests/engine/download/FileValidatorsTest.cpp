// The rule of a file's validators over its runs: a file changed on the
// server starts over once under its new validator and fails when it changes
// again, and a file that goes on from a run before counts the restarts its
// stored row kept, so that it does not start over once in every run. Each
// row feeds one file's replies in order; a reply that says Changed is
// followed by the writer's restart.
#include "engine/download/FileValidators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

using ValidatorServed = CFileValidators::Served;

struct ValidatorReply {
    std::wstring validator;
    ValidatorServed expected;
    // The whole file (200) against a range asked If-Range.
    bool whole = false;
};

struct ValidatorRow {
    const char* name;
    // What the file's stored row kept (empty: a file of this run only).
    std::wstring storedValidator;
    std::int64_t storedRestarts;
    std::vector<ValidatorReply> replies;
    // What the row keeps after the replies.
    std::wstring started;
    std::int64_t restarts;
};

void PrintTo(const ValidatorRow& row, std::ostream* out)
{
    *out << row.name;
}

const ValidatorRow kValidatorRows[] = {
    {"ChangedOnceInARunItStartsOverThenFails",
     L"",
     0,
     {{L"\"a\"", ValidatorServed::Same},
      {L"\"b\"", ValidatorServed::Changed},
      {L"\"c\"", ValidatorServed::ChangedAgain}},
     L"\"b\"",
     1},
    {"GoingOnFromARunThatNeverStartedOverItMayOnce",
     L"\"a\"",
     0,
     {{L"\"a\"", ValidatorServed::Same},
      {L"\"b\"", ValidatorServed::Changed},
      {L"\"b\"", ValidatorServed::Same}},
     L"\"b\"",
     1},
    {"GoingOnFromARunThatStartedOverItFailsAtTheNextChange",
     L"\"b\"",
     1,
     {{L"\"c\"", ValidatorServed::ChangedAgain}},
     L"\"b\"",
     1},
    {"GoingOnUnchangedKeepsItsRestarts", L"\"b\"", 1, {{L"\"b\"", ValidatorServed::Same}}, L"\"b\"", 1},
    // A server that does not answer ranges sends the whole file under the
    // version asked: no change.
    {"AWholeFileUnderTheValidatorAskedIsNoChange",
     L"",
     0,
     {{L"\"a\"", ValidatorServed::Same},
      {L"\"a\"", ValidatorServed::Same, true},
      {L"\"a\"", ValidatorServed::Same, true}},
     L"\"a\"",
     0},
    {"AWholeFileUnderAnotherValidatorIsAChange",
     L"",
     0,
     {{L"\"a\"", ValidatorServed::Same}, {L"\"b\"", ValidatorServed::Changed, true}},
     L"\"b\"",
     1},
};

class FileValidatorsTest : public ::testing::TestWithParam<ValidatorRow> {};

TEST_P(FileValidatorsTest, AFileStartsOverOnceAcrossItsRuns)
{
    const ValidatorRow& row = GetParam();
    CFileValidators validators;
    const std::string file = "file";
    std::wstring asked = validators.Get(file, row.storedValidator, row.storedRestarts);
    EXPECT_EQ(asked, row.storedValidator);
    for (std::size_t i = 0; i < row.replies.size(); ++i) {
        const ValidatorReply& reply = row.replies[i];
        const ValidatorServed served = validators.Check(file, asked, reply.validator, reply.whole);
        EXPECT_EQ(served, reply.expected) << "reply " << i;
        if (served == ValidatorServed::Changed) {
            EXPECT_TRUE(validators.TakeRestart(file)) << "reply " << i;
        }
        asked = validators.Get(file, std::wstring(), 0);
    }
    EXPECT_EQ(validators.Started(file), row.started);
    EXPECT_EQ(validators.Restarts(file), row.restarts);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileValidatorsTest, ::testing::ValuesIn(kValidatorRows),
                         [](const ::testing::TestParamInfo<ValidatorRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
