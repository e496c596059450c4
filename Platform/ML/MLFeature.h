#pragma once
// Named features: values handed to and returned by models, the providers that hold them, and the
// descriptions of a model's inputs and outputs.
#include "Platform/ML/MLMultiArray.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace platform::ml {

enum class MLFeatureType { invalid, int64, double_, string, multiArray, image, dictionary, sequence };

// "multiArray", "int64", "double", "string", "image", "dictionary", "sequence", "invalid".
const char* featureTypeName(MLFeatureType type);
std::optional<MLFeatureType> featureTypeNamed(std::string_view name);

// One feature's value. A multi-array value wraps the array handle: no elements are copied.
class MLFeatureValue {
public:
    MLFeatureValue() = default; // invalid (undefined) value
    explicit MLFeatureValue(MLMultiArray array) : value_(std::move(array)) {}
    explicit MLFeatureValue(int64_t value) : value_(value) {}
    explicit MLFeatureValue(double value) : value_(value) {}
    explicit MLFeatureValue(std::string value) : value_(std::move(value)) {}

    MLFeatureType type() const;
    // Absent unless the value holds that kind.
    std::optional<MLMultiArray> multiArrayValue() const;
    std::optional<int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;

private:
    std::variant<std::monostate, int64_t, double, std::string, MLMultiArray> value_;
};

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary) : dictionary_(std::move(dictionary)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

// The one shape and element type a multi-array feature takes.
struct MLMultiArrayConstraint {
    MLShape shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint; // present for multi-array features
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
};

} // namespace platform::ml
