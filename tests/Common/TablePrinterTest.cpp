#include "Common/PrinterHelper/TablePrinter.hpp"

#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using VXR::ImagePipeline::TablePrinter;

struct StepRow {
    std::string name;
    std::string src;
    std::string dst;

    static std::vector<std::string> GetTitles() { return {"Step Name", "Src Node", "Dst Node"}; }
    std::vector<std::string> GetValues() const { return {name, src, dst}; }
};

// Rows of uneven length, to show the count check.
struct RaggedRow {
    std::vector<std::string> values;

    static std::vector<std::string> GetTitles() { return {}; }
    std::vector<std::string> GetValues() const { return values; }
};

TEST(TablePrinterTest, TitledTableIsLeftAlignedWithTrailingBlanks)
{
    std::ostringstream os;
    ASSERT_TRUE(TablePrinter::Print(std::vector<StepRow>{{"dewarp", "sensor", "yuv"}, {"scale", "yuv", "encoded"}}, os));
    EXPECT_EQ(os.str(),
        "| Step Name | Src Node | Dst Node |\n"
        "|-----------|----------|----------|\n"
        "| dewarp    | sensor   | yuv      | \n"
        "| scale     | yuv      | encoded  | \n"
        "|-----------|----------|----------|");
    EXPECT_TRUE(os.flags() & std::ios::left);
}

TEST(TablePrinterTest, TitlesWithoutRows)
{
    std::ostringstream os;
    ASSERT_TRUE(TablePrinter::Print(std::vector<StepRow>{}, os));
    EXPECT_EQ(os.str(),
        "| Step Name | Src Node | Dst Node |\n"
        "|-----------|----------|----------|\n"
        "|-----------|----------|----------|");
}

TEST(TablePrinterTest, MismatchedRowsPrintNothing)
{
    VXR::Testing::OutputCapture capture;
    const std::vector<std::vector<RaggedRow>> tables = {
        {{{"1", "2"}}, {{"3"}}},
        {{{"1"}}, {{"2", "3"}}},
    };
    for (const auto& rows : tables) {
        capture.Clear();
        std::ostringstream os;
        EXPECT_FALSE(TablePrinter::Print(rows, os));
        EXPECT_EQ(os.str(), "");
        EXPECT_EQ(capture.Err(),
            "<3>[ERROR  ] [ImagePipeline] Failed to print table since the number of values does not match the number "
            "of columns!\n");
    }
}

TEST(TablePrinterTest, ValuesUseDefaultStreamFormatting)
{
    EXPECT_EQ(TablePrinter::ToTexts(1.0, 0.5, 1e-07, 123456789.0, -3, "x"),
        (std::vector<std::string>{"1", "0.5", "1e-07", "1.23457e+08", "-3", "x"}));
}

} // namespace
