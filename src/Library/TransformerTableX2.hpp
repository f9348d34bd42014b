/*
 * Binds the X2 table types to the shared transformer that maps no point, each logging under its
 * own name.
 */
#pragma once

#include "Library/TransformerTableMulti.hpp"

namespace VXR::ImagePipeline::Library {

class TransformerTableSmallX2 final : public TransformerTableMulti<TransformTypeTableSmallX2, "TransformerTableSmallX2"> {};
class TransformerTableLargeX2 final : public TransformerTableMulti<TransformTypeTableLargeX2, "TransformerTableLargeX2"> {};

} // namespace VXR::ImagePipeline::Library
