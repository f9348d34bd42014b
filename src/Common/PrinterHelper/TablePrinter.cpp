/*
 * Lays out rows of text as a table, in passes: the column counts are checked, the widest text of
 * each column is found, and only then is anything written. With titles, one separator follows the
 * titles and one closes the table, without a final line break; without titles, separators frame
 * each row.
 */
#include "Common/PrinterHelper/TablePrinter.hpp"

#include "Common/Log/Log.hpp"

#include <algorithm>
#include <cstdint>
#include <iomanip>

namespace VXR::ImagePipeline {

namespace {
void WriteSeparator(const std::vector<std::uint16_t>& widths, std::ostream& os)
{
    os << '|';
    for (const auto width : widths) {
        // The 2 extra dashes cover the spaces around a cell: a width of 3 gives five dashes.
        os << std::string(width + 2U, '-') << '|';
    }
}

void WriteRow(const std::vector<std::string>& row, const std::vector<std::uint16_t>& widths, std::ostream& os)
{
    os << "| ";
    for (std::size_t i = 0; i < row.size(); ++i) {
        // The stream drops its field width after each output, so every cell sets it again.
        os << std::setw(widths[i]) << row[i] << " | ";
    }
    os << '\n';
}
} // namespace

bool TablePrinter::PrintTexts(
    const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows, std::ostream& os)
{
    std::size_t columns = titles.size();
    for (const auto& row : rows) {
        // A count of 0 means not fixed yet: without titles, the first non-empty row sets it. Row
        // sizes 3, 3, 2 fail at the third.
        if (columns != 0 && row.size() != columns) {
            Log(EnumLogLevel::Error)
                << "Failed to print table since the number of values does not match the number of columns!"
                << std::endl;
            return false;
        }
        columns = row.size();
    }

    std::vector<std::uint16_t> widths(columns, 0);
    const auto widen = [&widths](const std::vector<std::string>& texts) {
        for (std::size_t i = 0; i < texts.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], static_cast<std::uint16_t>(texts[i].size()));
        }
    };
    widen(titles);
    for (const auto& row : rows) {
        widen(row);
    }

    if (!titles.empty()) {
        // The left alignment stays set on the stream, so the rows below follow it too; a table
        // without titles takes the alignment the stream came with.
        os << '|' << std::left;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            os << ' ' << std::setw(widths[i]) << titles[i] << " |";
        }
        os << '\n';
        WriteSeparator(widths, os);
        os << '\n';
        for (const auto& row : rows) {
            WriteRow(row, widths, os);
        }
        WriteSeparator(widths, os);
    } else {
        WriteSeparator(widths, os);
        os << '\n';
        for (const auto& row : rows) {
            WriteRow(row, widths, os);
            WriteSeparator(widths, os);
            os << '\n';
        }
    }
    return true;
}

} // namespace VXR::ImagePipeline
