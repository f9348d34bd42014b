#pragma once

#include "Library/TransformerTableMulti.hpp"

namespace VXR::ImagePipeline::Library {

struct TransformerTableSmallX4Name {
    static constexpr std::string_view kName = "TransformerTableSmallX4";
};
struct TransformerTableLargeX4Name {
    static constexpr std::string_view kName = "TransformerTableLargeX4";
};

class TransformerTableSmallX4 final : public TransformerTableMulti<TransformTypeTableSmallX4, TransformerTableSmallX4Name> {};
class TransformerTableLargeX4 final : public TransformerTableMulti<TransformTypeTableLargeX4, TransformerTableLargeX4Name> {};

} // namespace VXR::ImagePipeline::Library
