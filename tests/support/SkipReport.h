#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

// ctest shows a test program's output only when it fails, so a skipped test
// would pass unseen. Where SONABRIX_SKIPPED_LOG names a file, each skipped
// test appends a line with its name and reason there, for the test script's
// summary.
class SkipReport final : public ::testing::EmptyTestEventListener
{
public:
    static void Install()
    {
        if (const char *path = std::getenv("SONABRIX_SKIPPED_LOG"); path && *path)
            ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport(path));
    }

private:
    explicit SkipReport(std::string path) : m_path(std::move(path)) {}

    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        const ::testing::TestResult *result = test.result();
        if (!result || !result->Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).skipped())
                reason = result->GetTestPartResult(i).message();
        if (FILE *file = std::fopen(m_path.c_str(), "a")) {
            std::fprintf(file, "%s.%s: %s\n", test.test_suite_name(), test.name(), reason.c_str());
            std::fclose(file);
        }
    }

    std::string m_path;
};
