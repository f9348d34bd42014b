#pragma once

#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace SimCommon {

// Parses one whole JSON document. On failure: where and what ("line L, column C: message"),
// and the value is left as it was.
inline std::optional<std::string> ParseJsonText(const std::string& text, boost::json::value& value)
{
    boost::json::stream_parser parser;
    boost::json::error_code error;
    const std::size_t used = parser.write_some(text.data(), text.size(), error);
    if (!error && used < text.size()) {
        error = boost::json::error::extra_data;
    }
    if (!error) {
        parser.finish(error);
    }
    if (error) {
        const auto before = std::string_view(text).substr(0, used);
        const auto line = 1 + std::count(before.begin(), before.end(), '\n');
        const auto lineStart = before.rfind('\n');
        const auto column = 1 + used - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + error.message();
    }
    value = parser.release();
    return std::nullopt;
}

} // namespace SimCommon
