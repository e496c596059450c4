/*
 * Translates feature types to names and back, and reads typed values out of a feature or a
 * dictionary of features. The alternative held by the variant decides the outcome: type() maps its
 * index, and each typed getter answers for its own alternative alone. The provider returns copies
 * of its entries, and an unknown name gives an absent optional, not an invalid value.
 */
#include "Platform/ML/MLFeature.h"

namespace platform::ml {

const char* featureTypeName(MLFeatureType type) {
    switch (type) {
    case MLFeatureType::invalid: return "invalid";
    case MLFeatureType::int64: return "int64";
    case MLFeatureType::double_: return "double";
    case MLFeatureType::string: return "string";
    case MLFeatureType::multiArray: return "multiArray";
    case MLFeatureType::image: return "image";
    case MLFeatureType::dictionary: return "dictionary";
    case MLFeatureType::sequence: return "sequence";
    }
    // Reached only by a number outside the enumeration; with no default case, compilers can warn
    // about an enumerator left out above.
    return "invalid";
}

std::optional<MLFeatureType> featureTypeNamed(std::string_view name) {
    for (auto type : {MLFeatureType::int64, MLFeatureType::double_, MLFeatureType::string, MLFeatureType::multiArray,
                      MLFeatureType::image, MLFeatureType::dictionary, MLFeatureType::sequence}) {
        // Comparing against featureTypeName keeps both directions in step. The list omits the
        // invalid type, so the text "invalid" gives nothing.
        if (name == featureTypeName(type)) return type;
    }
    return std::nullopt;
}

MLFeatureType MLFeatureValue::type() const {
    // The numbers follow the order of alternatives in value_ and must change with it; index 0, the
    // empty state, falls to the default.
    switch (value_.index()) {
    case 1: return MLFeatureType::int64;
    case 2: return MLFeatureType::double_;
    case 3: return MLFeatureType::string;
    case 4: return MLFeatureType::multiArray;
    default: return MLFeatureType::invalid;
    }
}

std::optional<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    if (auto p = std::get_if<MLMultiArray>(&value_)) return *p;
    return std::nullopt;
}

std::optional<int64_t> MLFeatureValue::int64Value() const {
    if (auto p = std::get_if<int64_t>(&value_)) return *p;
    return std::nullopt;
}

std::optional<double> MLFeatureValue::doubleValue() const {
    // Nothing is converted: a value holding the int64 7 gives nothing here.
    if (auto p = std::get_if<double>(&value_)) return *p;
    return std::nullopt;
}

std::optional<std::string> MLFeatureValue::stringValue() const {
    if (auto p = std::get_if<std::string>(&value_)) return *p;
    return std::nullopt;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

} // namespace platform::ml
