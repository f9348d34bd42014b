/*
 * Gives the X4 table types their final classes; both refuse each point and log the name spelled as
 * template argument.
 */
#pragma once

#include "Library/TransformerTableMulti.hpp"

namespace VXR::ImagePipeline::Library {

class TransformerTableSmallX4 final : public TransformerTableMulti<TransformTypeTableSmallX4, "TransformerTableSmallX4"> {};
class TransformerTableLargeX4 final : public TransformerTableMulti<TransformTypeTableLargeX4, "TransformerTableLargeX4"> {};

} // namespace VXR::ImagePipeline::Library
