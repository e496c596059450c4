/*
 * Reads and writes a model folder: a JSON description, and a weight file whose tensors are used
 * straight from a read-only memory mapping. Reading runs in two independent steps:
 * readStageDescription turns model.json into a StageDescription, and WeightSet::read maps a weight
 * file and checks its whole layout before handing out pointers into it. Writing goes the other
 * way, with writeStageFolder calling writeSafetensors and then storing the description, both
 * through a temporary file and a rename. Reader and writer share the same rules on keys, dtypes
 * and offsets, so a change to one side needs its match on the other.
 */
#include "Platform/ML/ModelFolder.h"

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/ML/MLError.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ml {

// Tensor data is handed out as raw pointers into the file, and the 8-byte header length is copied
// with memcpy in both directions, so no step swaps bytes. A big-endian build would misread each of
// them.
static_assert(std::endian::native == std::endian::little, "weight files are read in place as little-endian");

namespace fs = std::filesystem;
using platform::foundation::Json;
using platform::foundation::OrderedJson;

namespace {

// Being noreturn lets the checks below dereference an iterator or optional right after testing it,
// with no else branch.
[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
    throw MLModelError(file.string() + ": " + problem);
}

// Bytes from a file as printable text: names and parser messages may hold anything.
std::string printable(const std::string& text) {
    // The loop variable is unsigned so that bytes from 0x80 up stay positive: as a negative char
    // they would index digits out of bounds. A newline (0x0a) gives digits[0] and digits[10],
    // hence \x0a. A backslash passes through unchanged, so the result is for reading and cannot be
    // decoded back reliably.
    std::string result;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            result += char(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            result += {'\\', 'x', digits[c >> 4], digits[c & 15]};
        }
    }
    return result;
}

std::string inQuotes(const std::string& text) { return "\"" + printable(text) + "\""; }

// ---- model.json

// A description is a few kilobytes; a file far larger is no description and is not read whole.
constexpr size_t maxDescriptionBytes = size_t(16) << 20;

// Checks one entry of the "inputs" or "outputs" list and builds its description. The name is read
// before the other values, so that later messages can say which feature is at fault; until then
// they can only say which list it is in.
MLFeatureDescription readFeature(const fs::path& file, const Json& entry, const char* list) {
    const std::string where = std::string(list) + " feature";
    if (!entry.is_object()) fail(file, where + " is not an object");
    for (const auto& item : entry.items()) {
        static const std::set<std::string> known{"name", "type", "dataType", "shape", "optional"};
        // Without this check a misspelt optional key would pass as an absent one and its setting
        // would be lost silently. A new key has to be added to the set as well as read below.
        if (!known.count(item.key())) fail(file, where + " has unknown key " + inQuotes(item.key()));
    }
    MLFeatureDescription feature;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) fail(file, where + " without a name");
    feature.name = name->get<std::string>();
    const std::string named = std::string(list) + " feature " + inQuotes(feature.name);
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string()) fail(file, named + " has no type");
    auto parsed = featureTypeNamed(type->get<std::string>());
    if (!parsed) fail(file, named + " has unknown type " + inQuotes(type->get<std::string>()));
    feature.type = *parsed;
    if (auto optional = entry.find("optional"); optional != entry.end()) {
        if (!optional->is_boolean()) fail(file, named + ": \"optional\" is not true or false");
        feature.isOptional = optional->get<bool>();
    }
    if (feature.type == MLFeatureType::multiArray) {
        MLMultiArrayConstraint constraint;
        auto dataType = entry.find("dataType");
        if (dataType == entry.end() || !dataType->is_string()) fail(file, named + " has no dataType");
        auto element = dataTypeNamed(dataType->get<std::string>());
        if (!element) fail(file, named + " has unknown dataType " + inQuotes(dataType->get<std::string>()));
        constraint.dataType = *element;
        auto shape = entry.find("shape");
        if (shape == entry.end() || !shape->is_array() || shape->empty()) fail(file, named + " has no shape");
        for (const auto& d : *shape) {
            // Zero is refused here, unlike in the shapes of weight tensors, where an empty tensor
            // is allowed.
            if (!d.is_number_integer() || d.get<int64_t>() < 1) fail(file, named + " has a shape entry that is not a positive integer");
            constraint.shape.push_back(d.get<int64_t>());
        }
        // Arrays of declared shapes are allocated whole: a shape larger than any model's is refused here.
        constexpr int64_t maxElements = int64_t(1) << 28;
        // The message thrown by elementCount does not know the file or the feature, so it is
        // caught and thrown again with both in front.
        int64_t count = 0;
        try {
            count = elementCount(constraint.shape);
        } catch (const MLModelError& e) {
            fail(file, named + ": " + e.what());
        }
        // The limit is 268435456 elements. A shape of [1, 1500, 512] has 768000 and passes;
        // [65536, 8192] has 536870912 and is refused, although its count fits easily in 64 bits.
        if (count > maxElements) {
            fail(file, named + " has shape " + shapeText(constraint.shape) + ", more than " + std::to_string(maxElements) + " elements");
        }
        feature.multiArrayConstraint = std::move(constraint);
    } else if (entry.contains("dataType") || entry.contains("shape")) {
        // A shape on another feature type would have no effect, so it is reported rather than
        // ignored. featureJson keeps to the same rule by writing both keys only for a feature with
        // a constraint.
        fail(file, named + " is not a multi-array but has a dataType or shape");
    }
    return feature;
}

// The key must be present even when the model has no such features: an empty list is accepted, a
// missing one is not.
std::map<std::string, MLFeatureDescription> readFeatures(const fs::path& file, const Json& document, const char* key) {
    std::map<std::string, MLFeatureDescription> features;
    auto list = document.find(key);
    if (list == document.end() || !list->is_array()) fail(file, std::string("no \"") + key + "\" list");
    const char* kind = std::string_view(key) == "inputs" ? "input" : "output";
    for (const auto& entry : *list) {
        auto feature = readFeature(file, entry, kind);
        // Names are unique within one list, but an input and an output may share a name, as each
        // list gets its own map. Without the check, emplace would drop the second entry silently.
        if (features.count(feature.name)) fail(file, std::string(kind) + " feature " + inQuotes(feature.name) + " is listed twice");
        // The key is a separate copy, so the stored feature keeps its own name when both are moved
        // into the map.
        auto name = feature.name;
        features.emplace(std::move(name), std::move(feature));
    }
    return features;
}

// The inverse of readFeature: whatever is written here has to be accepted there. "optional" is
// left out when false, which the reader allows.
OrderedJson featureJson(const MLFeatureDescription& feature) {
    OrderedJson entry;
    entry["name"] = feature.name;
    entry["type"] = featureTypeName(feature.type);
    if (feature.multiArrayConstraint) {
        entry["dataType"] = dataTypeName(feature.multiArrayConstraint->dataType);
        entry["shape"] = feature.multiArrayConstraint->shape;
    }
    if (feature.isOptional) entry["optional"] = true;
    return entry;
}

void writeFileAtomically(const fs::path& file, const std::string& prefix, const std::vector<const std::vector<std::byte>*>& parts,
                         const std::vector<size_t>& paddingAfter) {
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw MLModelError(temporary.string() + ": cannot be written");
        out.write(prefix.data(), std::streamsize(prefix.size()));
        static const char zeros[8] = {};
        for (size_t i = 0; i < parts.size(); ++i) {
            out.write(reinterpret_cast<const char*>(parts[i]->data()), std::streamsize(parts[i]->size()));
            out.write(zeros, std::streamsize(paddingAfter[i]));
        }
        // Stream errors stick, so one test after the flush also catches a failure in an earlier
        // write. The enclosing block closes the stream before the rename.
        out.flush();
        if (!out) throw MLModelError(temporary.string() + ": cannot be written");
    }
    fs::rename(temporary, file);
}

// ---- safetensors

std::optional<MLMultiArrayDataType> safetensorsType(const std::string& name) {
    // These four names are the dtypes a weight file may use; for another one the empty result
    // makes WeightSet::read refuse the file. safetensorsName is the reverse mapping and has to
    // change together with this one.
    if (name == "F16") return MLMultiArrayDataType::float16;
    if (name == "F32") return MLMultiArrayDataType::float32;
    if (name == "F64") return MLMultiArrayDataType::float64;
    if (name == "I32") return MLMultiArrayDataType::int32;
    return std::nullopt;
}

const char* safetensorsName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return "F16";
    case MLMultiArrayDataType::float32: return "F32";
    case MLMultiArrayDataType::float64: return "F64";
    case MLMultiArrayDataType::int32: return "I32";
    }
    return "?";
}

// Reads errno, so it has to be called right after the failing system call, before another call can
// change it.
std::string systemFailure(const char* call) { return std::string(call) + " failed (" + std::to_string(errno) + ": " + std::strerror(errno) + ")"; }

} // namespace

// ---- StageDescription

std::optional<int64_t> StageDescription::optionalDimension(const std::string& name) const {
    auto it = dimensions.find(name);
    // A list of several values, or of none, gives the same empty result as a missing name; use
    // dimension() where the two must be told apart.
    if (it == dimensions.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
}

int64_t StageDescription::dimension(const std::string& name) const {
    auto it = dimensions.find(name);
    if (it == dimensions.end()) fail(descriptionPath(), "missing dimension " + inQuotes(name));
    // A list of exactly one value counts as a number, since the reader stores 80 and [80] alike as
    // {80}. An empty list ends up here too.
    if (it->second.size() != 1) fail(descriptionPath(), "dimension " + inQuotes(name) + " is a list, not a number");
    return it->second.front();
}

const std::vector<int64_t>& StageDescription::dimensionList(const std::string& name) const {
    auto it = dimensions.find(name);
    if (it == dimensions.end()) fail(descriptionPath(), "missing dimension " + inQuotes(name));
    return it->second;
}

// Parses and checks the description alone: the weight file is neither opened nor looked for, and
// its name is just stored for the caller. Each problem found ends the read with an exception, so a
// returned description has passed all the checks.
StageDescription readStageDescription(const fs::path& folder) {
    const fs::path file = folder / modelDescriptionFileName;
    std::error_code error;
    // The error_code form returns false for a path that is missing or cannot be examined, so both
    // give an MLModelError instead of a filesystem exception.
    if (!fs::is_directory(folder, error)) {
        throw MLModelError(folder.string() + ": no model folder at this path");
    }
    std::string text;
    {
        platform::foundation::RegularFile input(file);
        if (!input.isOpen()) fail(file, "cannot be read (missing model description): " + input.problem());
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(input.fd(), buffer, sizeof buffer)) != 0) {
            // A read interrupted by a signal has failed without data and is simply repeated. This
            // test must come before the next one, which treats every other negative result as an
            // error.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(file, "cannot be read: " + systemFailure("read"));
            // Tested before appending, so text never grows past 16777216 bytes, whatever the
            // file's size.
            if (text.size() + size_t(n) > maxDescriptionBytes) fail(file, "is larger than " + std::to_string(maxDescriptionBytes) + " bytes");
            text.append(buffer, size_t(n));
        }
    }
    Json document;
    try {
        document = Json::parse(text);
    } catch (const std::exception& e) {
        // The parser's message may quote bytes of the file, so it goes through printable as names
        // do.
        fail(file, "is not valid JSON: " + printable(e.what()));
    }
    if (!document.is_object()) fail(file, "is not a JSON object");
    for (const auto& item : document.items()) {
        static const std::set<std::string> known{"formatVersion", "kind", "inputs", "outputs", "dimensions", "weights"};
        // The same strictness as for features: a misspelt "weights" would otherwise read as a
        // model without weights.
        if (!known.count(item.key())) fail(file, "unknown key " + inQuotes(item.key()));
    }
    auto version = document.find("formatVersion");
    if (version == document.end() || !version->is_number_integer()) fail(file, "no formatVersion");
    // Compared for equality, so older and newer versions are both refused. The unknown-key test
    // runs first, so a file of another version with new keys is reported for its keys.
    if (version->get<int64_t>() != modelFormatVersion) {
        fail(file, "unsupported formatVersion " + std::to_string(version->get<int64_t>()) + " (this build reads " +
                       std::to_string(modelFormatVersion) + ")");
    }
    StageDescription description;
    description.folder = folder;
    auto kind = document.find("kind");
    if (kind == document.end() || !kind->is_string() || kind->get<std::string>().empty()) fail(file, "no stage kind");
    description.kind = kind->get<std::string>();
    description.modelDescription.inputDescriptionsByName = readFeatures(file, document, "inputs");
    description.modelDescription.outputDescriptionsByName = readFeatures(file, document, "outputs");
    // Optional: without the key the map stays empty, and a lookup by dimension() then reports the
    // missing name.
    if (auto dimensions = document.find("dimensions"); dimensions != document.end()) {
        if (!dimensions->is_object()) fail(file, "\"dimensions\" is not an object");
        for (const auto& item : dimensions->items()) {
            std::vector<int64_t> values;
            if (item.value().is_number_integer()) {
                // A number becomes a list of one, so the map needs a single value type: 80 is
                // stored as {80}, [2, 4] as {2, 4}. Sign and range are not checked here, so the
                // code using a dimension has to do that.
                values.push_back(item.value().get<int64_t>());
            } else if (item.value().is_array()) {
                for (const auto& v : item.value()) {
                    if (!v.is_number_integer()) fail(file, "dimension " + inQuotes(item.key()) + " holds a value that is not an integer");
                    values.push_back(v.get<int64_t>());
                }
            } else {
                fail(file, "dimension " + inQuotes(item.key()) + " is neither an integer nor a list of integers");
            }
            description.dimensions.emplace(item.key(), std::move(values));
        }
    }
    // An absent key leaves weightsFile empty, which stands for a model without weights; a key that
    // is present must therefore name a file.
    if (auto weights = document.find("weights"); weights != document.end()) {
        if (!weights->is_string()) fail(file, "\"weights\" is not a file name");
        const std::string name = weights->get<std::string>();
        // A plain name inside the model folder: never a path that could leave it.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
            fail(file, "\"weights\" must name a file inside the model folder, not " + inQuotes(name));
        }
        description.weightsFile = name;
    }
    return description;
}

// ---- TensorView

void TensorView::checkType(std::optional<MLMultiArrayDataType> type) const {
    // An empty optional, meaning a C++ type with no matching element type, never equals dataType,
    // so it throws as well. That keeps elements() from reinterpreting the bytes as an unrelated
    // type.
    if (type != dataType) {
        throw MLModelError("Tensor " + inQuotes(name) + " holds " + dataTypeName(dataType) + " elements, not " +
                           (type ? dataTypeName(*type) : "this type"));
    }
}

std::vector<float> TensorView::toFloat32() const {
    // The size comes from byteSize divided by the element size, so for float32 the memcpy below
    // fills the vector exactly.
    std::vector<float> result(static_cast<size_t>(count()));
    switch (dataType) {
    case MLMultiArrayDataType::float16: widen(reinterpret_cast<const Float16*>(data), result.data(), result.size()); break;
    case MLMultiArrayDataType::float32:
        if (byteSize > 0) std::memcpy(result.data(), data, byteSize); // an empty vector's data() may be null
        break;
    case MLMultiArrayDataType::float64:
        // Values that float cannot hold exactly are rounded, here and for int32 below: the integer
        // 16777217 becomes 16777216.
        for (size_t i = 0; i < result.size(); ++i) result[i] = float(reinterpret_cast<const double*>(data)[i]);
        break;
    case MLMultiArrayDataType::int32:
        for (size_t i = 0; i < result.size(); ++i) result[i] = float(reinterpret_cast<const int32_t*>(data)[i]);
        break;
    }
    return result;
}

// ---- WeightSet

struct WeightSet::Mapping {
    void* address = MAP_FAILED;
    size_t length = 0;
    std::vector<std::shared_ptr<void>> copies; // aligned copies where the file's layout is not aligned
    // The address stays MAP_FAILED in an empty set and after a failed mmap, and then there is
    // nothing to unmap.
    ~Mapping() {
        if (address != MAP_FAILED) ::munmap(address, length);
    }
};

// The constructor and destructor are defined here, after Mapping, because unique_ptr needs the
// complete type to delete it and the header only declares it.
WeightSet::WeightSet() : mapping_(std::make_unique<Mapping>()) {}
WeightSet::~WeightSet() = default;

std::vector<std::string> WeightSet::names() const {
    std::vector<std::string> result;
    for (const auto& entry : tensors_) result.push_back(entry.first);
    return result;
}

const TensorView& WeightSet::tensor(const std::string& name) const {
    auto it = tensors_.find(name);
    // An empty file_ marks a default-constructed set. It is tested first because fail() would
    // otherwise begin the message with an empty path.
    if (it == tensors_.end() && file_.empty()) throw MLModelError("missing tensor " + inQuotes(name) + ": the model has no weight file");
    if (it == tensors_.end()) fail(file_, "missing tensor " + inQuotes(name));
    return it->second;
}

const TensorView& WeightSet::tensor(const std::string& name, std::span<const int64_t> expectedShape) const {
    const TensorView& view = tensor(name);
    // The four-iterator form compares lengths too, so [80] does not match [80, 1] even though both
    // hold 80 elements.
    if (!std::equal(view.shape.begin(), view.shape.end(), expectedShape.begin(), expectedShape.end())) {
        fail(file_, "tensor " + inQuotes(name) + " has shape " + shapeText(view.shape) + ", expected " + shapeText(expectedShape));
    }
    return view;
}

// Works in three passes: check each header entry by itself, check that the sorted ranges fill the
// data section exactly, then set the data pointers. No view gets a pointer before the whole layout
// has passed. The result is shared as const, so its contents do not change afterwards.
std::shared_ptr<const WeightSet> WeightSet::read(const fs::path& file) {
    auto set = std::shared_ptr<WeightSet>(new WeightSet());
    set->file_ = file;
    const platform::foundation::RegularFile fd(file);
    if (!fd.isOpen()) fail(file, "cannot be opened: " + fd.problem());
    struct stat info {};
    if (::fstat(fd.fd(), &info) != 0) fail(file, systemFailure("fstat"));
    const uint64_t fileSize = uint64_t(info.st_size);
    if (fileSize < 8) fail(file, "truncated: shorter than the 8-byte header length");

    // The set already owns the mapping, so an exception from a later check unmaps the file as the
    // set is destroyed. The mapping does not depend on the descriptor staying open after this
    // function.
    auto& mapping = *set->mapping_;
    mapping.length = size_t(fileSize);
    mapping.address = ::mmap(nullptr, mapping.length, PROT_READ, MAP_PRIVATE, fd.fd(), 0);
    if (mapping.address == MAP_FAILED) fail(file, systemFailure("mmap"));
    const auto* bytes = static_cast<const std::byte*>(mapping.address);

    uint64_t headerLength = 0;
    std::memcpy(&headerLength, bytes, 8);
    // Written as a subtraction because 8 + headerLength could wrap around for a huge length and
    // pass. The size check above ensures that fileSize - 8 does not wrap.
    if (headerLength > fileSize - 8) {
        fail(file, "truncated: header of " + std::to_string(headerLength) + " bytes, file holds " + std::to_string(fileSize) + " bytes");
    }
    Json header;
    try {
        // Parses straight from the mapping, with the end given explicitly as the text has no
        // terminator. Spaces that pad the header are plain JSON whitespace.
        header = Json::parse(reinterpret_cast<const char*>(bytes) + 8, reinterpret_cast<const char*>(bytes) + 8 + headerLength);
    } catch (const std::exception& e) {
        fail(file, "header is not valid JSON: " + printable(e.what()));
    }
    if (!header.is_object()) fail(file, "header is not a JSON object");

    const uint64_t dataStart = 8 + headerLength;
    const uint64_t dataSize = fileSize - dataStart;
    // A tensor's byte range, counted from dataStart and not from the start of the file; end is
    // exclusive.
    struct Range {
        uint64_t begin, end;
        std::string name;
    };
    std::vector<Range> ranges;
    for (const auto& item : header.items()) {
        // This reserved key holds free-form notes about the file, not a tensor.
        if (item.key() == "__metadata__") continue;
        const std::string where = "tensor " + inQuotes(item.key());
        const Json& entry = item.value();
        if (!entry.is_object()) fail(file, where + " is not described by an object");
        auto dtype = entry.find("dtype");
        if (dtype == entry.end() || !dtype->is_string()) fail(file, where + " has no dtype");
        auto type = safetensorsType(dtype->get<std::string>());
        if (!type) fail(file, where + " has unsupported dtype " + inQuotes(dtype->get<std::string>()));
        auto shape = entry.find("shape");
        if (shape == entry.end() || !shape->is_array()) fail(file, where + " has no shape");
        TensorView view;
        view.name = item.key();
        view.dataType = *type;
        for (const auto& d : *shape) {
            if (!d.is_number_integer() || d.get<int64_t>() < 0) fail(file, where + " has a shape entry that is not a count");
            view.shape.push_back(d.get<int64_t>());
        }
        auto offsets = entry.find("data_offsets");
        // Requiring unsigned numbers refuses negative offsets before they are converted to
        // uint64_t, where they would turn into huge values.
        if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
            !(*offsets)[1].is_number_unsigned()) {
            fail(file, where + " has no data_offsets pair");
        }
        const uint64_t begin = (*offsets)[0].get<uint64_t>();
        const uint64_t end = (*offsets)[1].get<uint64_t>();
        if (end < begin) fail(file, where + " has data_offsets that end before they begin");
        int64_t count = 0;
        try {
            count = elementCount(view.shape);
        } catch (const MLModelError&) {
            fail(file, where + " has an impossible shape " + shapeText(view.shape));
        }
        // Shape [2, 3] of F32 needs 6 * 4 = 24 bytes. The product can wrap: 2^61 + 1 elements of
        // F64 would come out as 8 bytes. Dividing back then gives 0 instead of 8 and exposes it;
        // count > 0 guards that division.
        const uint64_t expected = uint64_t(count) * elementSize(*type);
        if (count > 0 && expected / uint64_t(count) != elementSize(*type)) fail(file, where + " is too large");
        if (end - begin != expected) {
            fail(file, where + " holds " + std::to_string(end - begin) + " bytes, but shape " + shapeText(view.shape) + " of " +
                           dtype->get<std::string>() + " needs " + std::to_string(expected));
        }
        // Keeps the pointers set in the last pass inside the mapping, and covered at or below
        // dataSize, so the subtraction in the final size check cannot wrap.
        if (end > dataSize) {
            fail(file, "truncated: " + where + " ends at data byte " + std::to_string(end) + ", the file holds " +
                           std::to_string(dataSize) + " data bytes");
        }
        view.byteSize = size_t(end - begin);
        ranges.push_back({begin, end, item.key()});
        set->tensors_.emplace(item.key(), std::move(view));
    }
    // The header may list tensors in any order. The tie on begin matters for empty tensors: [16,
    // 16) must come before [16, 32), or it would start below covered and be reported as an
    // overlap.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin || (a.begin == b.begin && a.end < b.end); });
    // The end of the data accounted for so far; each range must start exactly there. After [0,
    // 16), a range starting at 8 is an overlap and one starting at 20 is a gap.
    uint64_t covered = 0;
    for (const auto& range : ranges) {
        if (range.begin < covered) fail(file, "tensor " + inQuotes(range.name) + " overlaps another tensor");
        if (range.begin > covered) fail(file, "gap in the data before tensor " + inQuotes(range.name));
        covered = range.end;
    }
    if (covered != dataSize) fail(file, std::to_string(dataSize - covered) + " unexpected bytes after the last tensor");

    for (const auto& range : ranges) {
        TensorView& view = set->tensors_.at(range.name);
        const std::byte* p = bytes + dataStart + range.begin;
        const size_t align = elementSize(view.dataType);
        // The mapping starts on a page boundary, so alignment depends on the header length and the
        // offset. With a 61-byte header the data starts at byte 69, and an F32 tensor at offset 0
        // is misaligned by 1.
        if (reinterpret_cast<uintptr_t>(p) % align != 0) {
            // The file's layout does not align this tensor: keep an aligned copy instead.
            void* copy = ::operator new(std::max<size_t>(view.byteSize, 1), std::align_val_t(64));
            std::memcpy(copy, p, view.byteSize);
            // The deleter has to pass the same alignment as the allocation. The copy belongs to
            // the mapping, so it lives as long as the set, just like the mapped bytes.
            mapping.copies.emplace_back(copy, [](void* q) { ::operator delete(q, std::align_val_t(64)); });
            p = static_cast<const std::byte*>(copy);
        }
        view.data = p;
    }
    return set;
}

// ---- writers

void writeSafetensors(const fs::path& file, const std::vector<TensorData>& tensors) {
    // Widest elements first, so every tensor starts aligned for its type without gaps.
    std::vector<const TensorData*> order;
    // Names become keys of the header object, where a second tensor of the same name would replace
    // the first entry while its bytes still went into the file.
    std::set<std::string> names;
    for (const auto& tensor : tensors) {
        if (!names.insert(tensor.name).second) throw MLModelError(file.string() + ": tensor " + inQuotes(tensor.name) + " given twice");
        if (uint64_t(elementCount(tensor.shape)) * elementSize(tensor.dataType) != tensor.bytes.size()) {
            throw MLModelError(file.string() + ": tensor " + inQuotes(tensor.name) + " has " + std::to_string(tensor.bytes.size()) +
                               " bytes for shape " + shapeText(tensor.shape));
        }
        order.push_back(&tensor);
    }
    // F64 of 8 bytes, F32 of 8 and F16 of 6 are placed at 0, 8 and 16; with F16 first, the F64
    // would start at 6. The sort is stable, so tensors of equal element width keep the caller's
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [](const TensorData* a, const TensorData* b) { return elementSize(a->dataType) > elementSize(b->dataType); });
    OrderedJson header = OrderedJson::object();
    uint64_t offset = 0;
    std::vector<const std::vector<std::byte>*> parts;
    // Offsets are assigned in the same order in which the parts are collected, which is what ties
    // each header entry to its bytes. The parts are pointers to the caller's vectors, not copies.
    for (const TensorData* tensor : order) {
        OrderedJson entry;
        entry["dtype"] = safetensorsName(tensor->dataType);
        entry["shape"] = tensor->shape;
        entry["data_offsets"] = {offset, offset + tensor->bytes.size()};
        header[tensor->name] = std::move(entry);
        offset += tensor->bytes.size();
        parts.push_back(&tensor->bytes);
    }
    // Padding with spaces makes the data start at a multiple of 8: a 61-byte header grows to 64,
    // and the data begins at byte 72. The element widths can then keep the tensors aligned.
    std::string text = header.dump();
    while ((8 + text.size()) % 8 != 0) text += ' ';
    std::string prefix(8, '\0');
    // Taken after the padding, since the reader finds the data at 8 + length.
    const uint64_t length = text.size();
    std::memcpy(prefix.data(), &length, 8);
    // No padding between tensors: WeightSet::read refuses a file with gaps.
    writeFileAtomically(file, prefix + text, parts, std::vector<size_t>(parts.size(), 0));
}

// The description is taken by value because weightsFile is changed here; the caller's copy keeps
// its old value. Its folder field is not used, so a description read from one folder can be
// written to another. With no tensors, weightsFile is written as given and no weight file is
// created.
void writeStageFolder(const fs::path& folder, StageDescription description, const std::vector<TensorData>& tensors) {
    fs::create_directories(folder);
    if (!tensors.empty()) {
        description.weightsFile = "weights.safetensors";
        // Weights go first, so that a failure here leaves model.json unwritten and a new
        // description never appears ahead of its weights.
        writeSafetensors(folder / description.weightsFile, tensors);
    }
    OrderedJson document;
    document["formatVersion"] = modelFormatVersion;
    document["kind"] = description.kind;
    // The maps are sorted by name, so features are listed in name order and not in the order of a
    // file they were read from.
    for (const auto& [key, features] : {std::pair{"inputs", &description.modelDescription.inputDescriptionsByName},
                                        std::pair{"outputs", &description.modelDescription.outputDescriptionsByName}}) {
        OrderedJson list = OrderedJson::array();
        for (const auto& entry : *features) list.push_back(featureJson(entry.second));
        document[key] = std::move(list);
    }
    OrderedJson dimensions = OrderedJson::object();
    for (const auto& [name, values] : description.dimensions) {
        // A list of one is written as a plain number, which readStageDescription turns back into a
        // list of one, so nothing is lost.
        if (values.size() == 1) dimensions[name] = values.front();
        else dimensions[name] = values;
    }
    document["dimensions"] = std::move(dimensions);
    if (!description.weightsFile.empty()) document["weights"] = description.weightsFile;
    const std::string text = platform::foundation::dumpJson(document, 2) + "\n";
    writeFileAtomically(folder / modelDescriptionFileName, text, {}, {});
}

} // namespace platform::ml
