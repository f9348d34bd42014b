#pragma once

namespace sdbus {
class Bus;
} // namespace sdbus

namespace VXR::Testing {

// Takes the place of a bus for code that only keeps the reference, so no bus connection is needed.
class BusStandIn {
public:
    sdbus::Bus& Bus() { return *reinterpret_cast<sdbus::Bus*>(&m_Bytes); }

private:
    alignas(16) unsigned char m_Bytes[16] = {};
};

} // namespace VXR::Testing
