/*
 * Gives each tensor scalar type the name that `MLTensor` uses in its type mismatch errors; a value
 * outside the enumeration yields "Unknown", never a null pointer.
 */
#include "Platform/ML/MLTensor.h"

namespace platform::ml {

const char* scalarTypeName(MLTensorScalarType type) {
    switch (type) {
    case MLTensorScalarType::float16: return "Float16";
    case MLTensorScalarType::float32: return "Float";
    case MLTensorScalarType::float64: return "Double";
    case MLTensorScalarType::int32: return "Int32";
    case MLTensorScalarType::int64: return "Int64";
    case MLTensorScalarType::int8: return "Int8";
    case MLTensorScalarType::uint8: return "UInt8";
    }
    return "Unknown";
}

} // namespace platform::ml
