#pragma once

#include "Library/TransformerTableMulti.hpp"

namespace VXR::ImagePipeline::Library {

struct TransformerTableSmallX2Name {
    static constexpr std::string_view kName = "TransformerTableSmallX2";
};
struct TransformerTableLargeX2Name {
    static constexpr std::string_view kName = "TransformerTableLargeX2";
};

class TransformerTableSmallX2 final : public TransformerTableMulti<TransformTypeTableSmallX2, TransformerTableSmallX2Name> {};
class TransformerTableLargeX2 final : public TransformerTableMulti<TransformTypeTableLargeX2, TransformerTableLargeX2Name> {};

} // namespace VXR::ImagePipeline::Library
