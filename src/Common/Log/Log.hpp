#pragma once

#include "VXR/EnumLogLevel.hpp"
#include "VXR/Export.hpp"

#include <boost/format.hpp>

#include <array>
#include <atomic>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

namespace VXR {

// One log line. Build a temporary with the level, stream the message into it and end it with
// std::endl; the whole line is written in one insertion when the temporary goes away.
//   VXR::Log(VXR::EnumLogLevel::Warning) << "Something odd: " << value << std::endl;
class VXR_EXPORT Log : public std::ostream {
public:
    // Makes standard output unbuffered, once per process.
    struct VXR_EXPORT Setup {
        Setup();
    };

    // Shared by every module of the process; defined once, in the host library.
    static bool s_Enabled;
    static EnumLogLevel s_PrintLevel;
    static bool s_TopNameEnabled;
    static Setup s_Setup;

    explicit Log(EnumLogLevel level, const std::source_location& location = std::source_location::current())
        : std::ostream(nullptr), m_Level(level)
    {
        rdbuf(&m_Buffer);
        if (level >= s_PrintLevel) {
            WriteHeader(location.function_name());
        }
    }

    ~Log() override
    {
        if (s_Enabled && m_Level >= s_PrintLevel) {
            (m_Level == EnumLogLevel::Error ? std::cerr : std::cout) << m_Buffer.view();
        }
    }

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

private:
    // The name fields taken from one function signature text.
    struct Names {
        bool matched = false;
        std::string top;
        std::string second;
        std::string function;
        std::string regexError;
    };

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    static int GetPriority(EnumLogLevel level)
    {
        static constexpr std::array<int, 5> kPriorities = {7, 7, 6, 4, 3};
        return kPriorities.at(static_cast<std::size_t>(level));
    }

    static Names FindNames(std::string_view signature)
    {
        Names names;
        try {
            // Never destroyed: statements in destructors at exit still log.
            static const std::regex& pattern = *new std::regex(
                R"(([A-Za-z_][A-Za-z0-9_]*)::([A-Za-z_][A-Za-z0-9_]*)::.*::([A-Za-z_][A-Za-z0-9_]*)\s*\()",
                std::regex::ECMAScript);
            std::match_results<std::string_view::const_iterator> match;
            if (std::regex_search(signature.begin(), signature.end(), match, pattern)) {
                names.matched = true;
                names.top = match[1].str();
                names.second = match[2].str();
                names.function = match[3].str();
            }
        } catch (const std::regex_error& e) {
            names.regexError = e.what();
        }
        return names;
    }

    // Per signature text: its names, and the header made from them for each level and each
    // setting of the two switches that change it, made the first time it is asked for.
    struct Entry {
        Names names;
        std::array<std::atomic<const std::string*>, 5 * 4> headers{};
    };

    // The search is costly and its result depends on the text alone, so it runs once per text.
    static Entry& GetEntry(std::string_view signature)
    {
        // Never destroyed: statements in destructors at exit still log.
        static std::shared_mutex& mutex = *new std::shared_mutex;
        static auto& cache = *new std::unordered_map<std::string, std::unique_ptr<Entry>, TextHash, std::equal_to<>>;
        {
            std::shared_lock lock(mutex);
            if (const auto it = cache.find(signature); it != cache.end()) {
                return *it->second;
            }
        }
        auto entry = std::make_unique<Entry>();
        entry->names = FindNames(signature);
        std::unique_lock lock(mutex);
        return *cache.try_emplace(std::string(signature), std::move(entry)).first->second;
    }

    std::string MakeHeader(const Names& names, bool topName, bool debug) const
    {
        std::ostringstream header;
        header << std::left;
        header << '<' << GetPriority(m_Level) << ">[";
        header << std::setw(7) << m_Level << "] ";
        if (!names.regexError.empty()) {
            header << "Regex error in VXR::Log: " << names.regexError << std::endl;
        } else if (names.matched) {
            if (topName) {
                header << '[' << names.top << "] ";
            }
            header << '[' << names.second << "] ";
            if (debug) {
                header << '[' << names.function << "()] ";
            }
        }
        try {
            header << (boost::format("%s") % std::string_view{});
        } catch (const boost::io::format_error& e) {
            std::cerr << e.what() << std::endl;
        }
        return std::move(header).str();
    }

    // The header depends on nothing but the level, the text and the two switches, so each one
    // is composed once and kept for the life of the process.
    void WriteHeader(std::string_view signature)
    {
        Entry& entry = GetEntry(signature);
        const bool topName = s_TopNameEnabled;
        const bool debug = s_PrintLevel == EnumLogLevel::Debug;
        const auto level = static_cast<std::size_t>(m_Level);
        if (level >= 5) {
            // Refused as ever, and never cached.
            const std::string made = MakeHeader(entry.names, topName, debug);
            m_Buffer.sputn(made.data(), static_cast<std::streamsize>(made.size()));
            return;
        }
        auto& slot = entry.headers[level * 4 + (topName ? 2 : 0) + (debug ? 1 : 0)];
        const std::string* header = slot.load(std::memory_order_acquire);
        if (header == nullptr) {
            auto* made = new std::string(MakeHeader(entry.names, topName, debug));
            if (slot.compare_exchange_strong(header, made, std::memory_order_acq_rel)) {
                header = made;
            } else {
                delete made;
            }
        }
        m_Buffer.sputn(header->data(), static_cast<std::streamsize>(header->size()));
    }

    std::stringbuf m_Buffer;
    EnumLogLevel m_Level;
};

} // namespace VXR
