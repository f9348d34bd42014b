#pragma once

// Types and functions that cross the boundary between the host library and its plugins keep
// default visibility, so that one type identity exists per process (dynamic_cast, exceptions).
#define VXR_EXPORT __attribute__((visibility("default")))
