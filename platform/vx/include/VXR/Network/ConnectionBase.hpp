#pragma once

#include "VXR/Export.hpp"

#include <memory>

namespace VXR::Network {

// One peer connection. Packets that arrive on it name it in their events.
class VXR_EXPORT ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    ConnectionBase() = default;
    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;
    virtual ~ConnectionBase();

    virtual bool IsConnected() const = 0;
    virtual void Close() = 0;
};

} // namespace VXR::Network
