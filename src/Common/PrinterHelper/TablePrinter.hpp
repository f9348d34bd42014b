#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace VXR::ImagePipeline {

// A printable row type T gives its column titles (possibly none) as
//   static std::vector<std::string> T::GetTitles();
// and the texts of one row, in column order, as
//   std::vector<std::string> T::GetValues() const;   (TablePrinter::ToTexts makes them)
template <typename T>
concept PrintableRow = requires(const T& row) {
    { T::GetTitles() } -> std::convertible_to<std::vector<std::string>>;
    { row.GetValues() } -> std::convertible_to<std::vector<std::string>>;
};

class TablePrinter {
public:
    // Prints the rows as a text table. False, with nothing written, when a row's number of
    // values differs from the titles' or the rows' before it.
    template <PrintableRow T>
    static bool Print(const std::vector<T>& rows, std::ostream& os)
    {
        std::vector<std::vector<std::string>> values;
        values.reserve(rows.size());
        for (const T& row : rows) {
            values.push_back(row.GetValues());
        }
        return PrintTexts(T::GetTitles(), values, os);
    }

    static bool PrintTexts(
        const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows, std::ostream& os);

    // Each value as a default-formatted stream writes it ("1", "0.5", "1e-07").
    template <typename... TValues>
    static std::vector<std::string> ToTexts(const TValues&... values)
    {
        std::vector<std::string> texts;
        texts.reserve(sizeof...(values));
        (texts.push_back(ToText(values)), ...);
        return texts;
    }

    template <typename TValue>
    static std::string ToText(const TValue& value)
    {
        std::ostringstream text;
        text << value;
        return std::move(text).str();
    }
};

} // namespace VXR::ImagePipeline
