#pragma once

#include "Common/Log/Log.hpp"

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace VXR::Testing {

// Captures what log lines write to standard output and standard error, and puts the log
// writer's settings back afterwards. Lines come from the core thread and any other while the
// test reads them, so the captured text is locked.
class OutputCapture {
public:
    OutputCapture()
        : m_Out(std::cout.rdbuf(&m_OutText)), m_Err(std::cerr.rdbuf(&m_ErrText)), m_Enabled(Log::s_Enabled),
          m_PrintLevel(Log::s_PrintLevel), m_TopName(Log::s_TopNameEnabled)
    {}

    ~OutputCapture()
    {
        std::cout.rdbuf(m_Out);
        std::cerr.rdbuf(m_Err);
        Log::s_Enabled = m_Enabled;
        Log::s_PrintLevel = m_PrintLevel;
        Log::s_TopNameEnabled = m_TopName;
    }

    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string Out() const { return m_OutText.Text(); }
    std::string Err() const { return m_ErrText.Text(); }
    void Clear()
    {
        m_OutText.Clear();
        m_ErrText.Clear();
    }

private:
    class LockedText : public std::streambuf {
    public:
        std::string Text() const
        {
            const std::lock_guard lock(m_Mutex);
            return m_Text;
        }
        void Clear()
        {
            const std::lock_guard lock(m_Mutex);
            m_Text.clear();
        }

    protected:
        std::streamsize xsputn(const char* text, std::streamsize count) override
        {
            const std::lock_guard lock(m_Mutex);
            m_Text.append(text, static_cast<std::size_t>(count));
            return count;
        }
        int_type overflow(int_type c) override
        {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                const std::lock_guard lock(m_Mutex);
                m_Text.push_back(traits_type::to_char_type(c));
            }
            return traits_type::not_eof(c);
        }

    private:
        mutable std::mutex m_Mutex;
        std::string m_Text;
    };

    LockedText m_OutText;
    LockedText m_ErrText;
    std::streambuf* m_Out;
    std::streambuf* m_Err;
    bool m_Enabled;
    EnumLogLevel m_PrintLevel;
    bool m_TopName;
};

} // namespace VXR::Testing
