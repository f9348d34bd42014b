/*
 * Drives the io_context behind the core context and keeps it going when a handler throws. Run
 * blocks until the context is stopped or out of work, while Poll runs just what is ready. After
 * Stop, Restart is needed before either runs handlers again.
 */
#include "VXR/Core/CoreContextProvider.hpp"

#include "Common/Log/Log.hpp"

namespace VXR::Core {

bool CoreContextProvider::IsCoreContextThread() const
{
    return m_IOContext.get_executor().running_in_this_thread();
}

template <typename TRunner>
std::size_t CoreContextProvider::RunGuarded(TRunner runner)
{
    std::size_t handlers = 0;
    // An exception leaves run or poll early but does not stop the context, so calling it again
    // continues with the remaining handlers.
    for (;;) {
        try {
            handlers += runner();
            return handlers;
        } catch (const std::exception& e) {
            Log(EnumLogLevel::Error) << "Exception escaped a core context handler: " << e.what() << std::endl;
        } catch (...) {
            Log(EnumLogLevel::Error) << "Unknown exception escaped a core context handler" << std::endl;
        }
        ++handlers;
    }
}

void CoreContextProvider::Run()
{
    RunGuarded([this] { return m_IOContext.run(); });
}

std::size_t CoreContextProvider::Poll()
{
    return RunGuarded([this] { return m_IOContext.poll(); });
}

void CoreContextProvider::Stop()
{
    m_IOContext.stop();
}

void CoreContextProvider::Restart()
{
    m_IOContext.restart();
}

} // namespace VXR::Core
