#pragma once

#include "Common/Log/Log.hpp"

#include <iostream>
#include <sstream>
#include <string>

namespace VXR::Testing {

// Captures what log lines write to standard output and standard error, and puts the log
// writer's settings back afterwards.
class OutputCapture {
public:
    OutputCapture()
        : m_Out(std::cout.rdbuf(m_OutText.rdbuf())), m_Err(std::cerr.rdbuf(m_ErrText.rdbuf())),
          m_Enabled(Log::s_Enabled), m_PrintLevel(Log::s_PrintLevel), m_TopName(Log::s_TopNameEnabled)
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

    std::string Out() const { return m_OutText.str(); }
    std::string Err() const { return m_ErrText.str(); }
    void Clear()
    {
        m_OutText.str({});
        m_ErrText.str({});
    }

private:
    std::ostringstream m_OutText;
    std::ostringstream m_ErrText;
    std::streambuf* m_Out;
    std::streambuf* m_Err;
    bool m_Enabled;
    EnumLogLevel m_PrintLevel;
    bool m_TopName;
};

} // namespace VXR::Testing
