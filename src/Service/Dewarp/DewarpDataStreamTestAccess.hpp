#pragma once

#include "Service/Dewarp/DewarpDataStream.hpp"

namespace VXR::ImagePipeline::Service {

// For tests and the fuzz target only: connects a stream the way CreateSocket() does after the
// bus call, with a connected descriptor of the caller's in place of the service's reply.
class DewarpDataStreamTestAccess {
public:
    // The descriptor stays the caller's; the stream reads and writes a copy of it.
    static void Connect(DewarpDataStream& stream, int descriptor)
    {
        stream.m_Socket = stream.m_PluginAPI.CreateAsyncStreamSocket(-1);
        stream.AssignDuplicate(descriptor);
        stream.EstablishConnection();
    }

    static bool IsConnected(const DewarpDataStream& stream) { return stream.m_Socket != nullptr; }
};

} // namespace VXR::ImagePipeline::Service
