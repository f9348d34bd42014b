#pragma once

#include <glib-object.h>

namespace VXR::ImagePipeline::Service {

// Gives back one reference of a GObject the channel library handed out. A deleter must not
// throw, as one that did would end the process: something that is no GObject is logged at
// level 4 and left alone.
void ReleaseGObject(gpointer object) noexcept;

} // namespace VXR::ImagePipeline::Service
