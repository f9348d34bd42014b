#pragma once

// What the scenario player hooks into the camera driver.

#include <functional>

namespace SimDriver::Detail {

// Called, outside the driver's lock and on the caller's thread, when the driver serves its
// first opening request after a Reset or after this call. The hook survives Reset.
void SetFirstOpenRequestHook(std::function<void()> hook);

} // namespace SimDriver::Detail
