/*
 * Checks the error record of a transfer: how its code is turned into text, what its two resets
 * restore and how it is built and copied. The text depends on the error type as well as the
 * number, so a type left over from an earlier failure would change how a later code reads. The
 * retry settings are the part in which the two resets differ.
 */
#include "engine/http/TransferError.h"

#include "common/constants/ErrorCodes.h"

#include <gtest/gtest.h>

namespace {

// Curl codes get "C" without padding, and Runtime codes get "A" and at least three digits. Other
// types show the bare number from 100 upwards and pad smaller ones to four characters, where a
// minus sign counts as one: -5 becomes "-005". The type must match exactly, so "curl" gets no
// prefix.
TEST(TransferErrorTest, StatusCodeStringByTypeAndCode)
{
    struct Case {
        const wchar_t* type;
        std::int32_t status;
        const wchar_t* text;
    } cases[] = {
        {L"", 0, L"0000"},
        {ErrorTypeName(ErrorType::Curl), 28, L"C28"},
        {ErrorTypeName(ErrorType::Runtime), 5, L"A005"},
        {ErrorTypeName(ErrorType::Runtime), 10001, L"A10001"},
        {ErrorTypeName(ErrorType::FileAccess), 20001, L"20001"},
        {ErrorTypeName(ErrorType::Custom), 42, L"0042"},
        {ErrorTypeName(ErrorType::GetFileInfo), 100, L"100"},
        {ErrorTypeName(ErrorType::GetFileInfo), 99, L"0099"},
        {L"curl", 28, L"0028"},
        {ErrorTypeName(ErrorType::Custom), -5, L"-005"},
    };
    for (const Case& c : cases) {
        CTransferError error;
        error.SetErrorType(c.type);
        error.SetStatusCode(c.status);
        EXPECT_EQ(error.GetStatusCodeString(), c.text) << c.type << " " << c.status;
    }
}

TEST(TransferErrorTest, InitAndClearResetEverythingClearKeepsTheRetryBudget)
{
    CTransferError error(3, 30);
    error.SetErrorType(ErrorTypeName(ErrorType::Curl));
    error.SetStatusCode(7);
    error.SetTitle(L"t");
    error.SetErrorMessage(L"m");
    error.SetConfirm(false);
    error.SetCancel(true);
    error.IsSkip(true);
    error.IsStopRetryTransfer(true);
    error.SetUrl(L"u");
    error.SetResponse(L"r");

    error.Clear();
    // A later HTTP status is not reported as a libcurl code.
    error.SetStatusCode(404);
    // With the Curl type still set this would read "C404".
    EXPECT_EQ(error.GetStatusCodeString(), L"404");
    EXPECT_EQ(error.GetErrorType(), L"");
    EXPECT_EQ(error.GetTitle(), L"");
    EXPECT_TRUE(error.IsConfirm());
    EXPECT_FALSE(error.IsCancel());
    EXPECT_FALSE(error.IsSkip());
    EXPECT_FALSE(error.IsStopRetryTransfer());
    EXPECT_EQ(error.GetUrl(), L"");
    // Clear leaves the values given to the constructor, whereas Init below returns to 10 tries and
    // a delay of 5.
    EXPECT_EQ(error.GetRetryCount(), 3);
    EXPECT_EQ(error.GetRetryDelay(), 30);

    error.SetErrorType(ErrorTypeName(ErrorType::Runtime));
    error.Init();
    EXPECT_EQ(error.GetErrorType(), L"");
    EXPECT_EQ(error.GetStatusCode(), 0);
    EXPECT_EQ(error.GetRetryCount(), 10);
    EXPECT_EQ(error.GetRetryDelay(), 5);

    error.SetRetryCount(1);
    error.InitRetryCount();
    EXPECT_EQ(error.GetRetryCount(), 10);
}

TEST(TransferErrorTest, ConstructorsUniqueIdAndCopies)
{
    CTransferError error(L"title", 50013, AgentFailureMessage(AgentFailure::SliceDigest), false, 2, 9);
    EXPECT_EQ(error.GetTitle(), L"title");
    EXPECT_EQ(error.GetStatusCode(), 50013);
    EXPECT_EQ(error.GetErrorMessage(), L"Failed to generate file integrity data.");
    EXPECT_FALSE(error.IsConfirm());
    EXPECT_EQ(error.GetRetryCount(), 2);
    EXPECT_EQ(error.GetRetryDelay(), 9);

    // The literal is split because the "c" would otherwise be read as another hex digit of "\xff".
    // The invalid byte is dropped and the rest is kept.
    error.SetUniqueId("ab\xff"
                      "c\xc3\xa9");
    EXPECT_EQ(error.GetUniqueId(), L"abc\u00e9");
    // The explicit length of 7 carries the NUL and "tail" into the string; the identifier still
    // ends at the NUL.
    error.SetUniqueId(std::string("id\0tail", 7));
    EXPECT_EQ(error.GetUniqueId(), L"id");

    CTransferError copy(error);
    copy.SetTitle(L"other");
    EXPECT_EQ(error.GetTitle(), L"title");
    EXPECT_EQ(copy.GetStatusCode(), 50013);
    EXPECT_EQ(copy.GetUniqueId(), L"id");
}

} // namespace
