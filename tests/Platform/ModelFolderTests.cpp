/*
 * Exercises the path from a model folder on disk to a prediction: model.json is parsed into a
 * stage description, weights.safetensors into named tensors, and the stage kind is looked up in a
 * registry to build the model that runs. Damaged input is written to scratch folders, and the
 * tests then check both how the error message starts (the offending file, folder or model) and the
 * phrase that tells the cause. The later tests replace the real stages with a scripted one, so
 * that checks, conversions and call counts around a stage can be observed from inside it. That
 * scripted kind lives in the process-wide registry for as long as its object does, which is why
 * its removal is tested at the end.
 */
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"
#include "Platform/Foundation/Json.h"
#include "support/ModelErrors.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <sys/stat.h>

using namespace platform::ml;
using testsupport::FixtureFeature;
using testsupport::ScriptedStageKind;
using testsupport::errorOf;
namespace fs = std::filesystem;

namespace {

// The three element types differ in size (2, 4 and 4 bytes) and the names are not in alphabetical
// order, so a round trip can reveal both alignment and ordering. The tensor data comes to 6 + 24 +
// 8 = 38 bytes.
std::vector<TensorData> sampleTensors() {
    const std::vector<Float16> halves{Float16(1.5f), Float16(-2.0f), Float16(0.25f)};
    const std::vector<float> singles{1, 2, 3, 4, 5, 6};
    const std::vector<int32_t> integers{-7, 9};
    return {TensorData::of<Float16>("embed", {3}, halves), TensorData::of<float>("proj.weight", {2, 3}, singles),
            TensorData::of<int32_t>("heads", {1, 2}, integers)};
}

// A file that cannot be opened gives an empty vector here, not an error.
std::vector<char> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncation lets a caller reuse one path for shorter and shorter contents. The stream closes on
// return, so the bytes are flushed before a reader opens the file.
void writeBytes(const fs::path& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A safetensors file from a header text and a number of data bytes.
void writeRawSafetensors(const fs::path& file, const std::string& header, size_t dataBytes) {
    // The layout is an 8-byte header length, the header text, then the data, which stays zero. A
    // 6-character header with no data gives a 14-byte file. The header is not checked, so broken
    // JSON can be written on purpose.
    std::vector<char> bytes(8 + header.size() + dataBytes, 0);
    const uint64_t length = header.size();
    // The length is copied in host byte order, which matches the format's little-endian field on a
    // little-endian machine.
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, header.data(), header.size());
    writeBytes(file, bytes);
}

} // namespace

// Writes a fixture with one feature of each notable sort (required array, optional array, string)
// and reads it back in two separate steps, first the description and then the weights.
TEST(ModelFolder, DescriptionAndWeightsRoundTrip) {
    const auto folder = testsupport::scratchFolder() / "AudioEncoder.mlmodelc";
    testsupport::writeFixtureModel(folder, "Scripted", {{"melspectrogram_features", MLMultiArrayDataType::float16, {1, 80, 1, 3000}}},
                                   {{"encoder_output_embeds", MLMultiArrayDataType::float16, {1, 384, 1, 1500}},
                                    {"extra", MLMultiArrayDataType::float32, {2}, true},
                                    {"label", MLMultiArrayDataType::float32, {}, false, MLFeatureType::string}},
                                   {{"n_mels", {80}}, {"alignment_heads", {1, 0, 2, 3}}}, sampleTensors());
    const StageDescription description = readStageDescription(folder);
    EXPECT_EQ(description.kind, "Scripted");
    EXPECT_EQ(description.folder, folder);
    EXPECT_EQ(description.weightsFile, "weights.safetensors");
    const auto& input = description.modelDescription.inputDescriptionsByName.at("melspectrogram_features");
    EXPECT_EQ(input.type, MLFeatureType::multiArray);
    EXPECT_EQ(input.multiArrayConstraint->shape, (MLShape{1, 80, 1, 3000}));
    EXPECT_EQ(input.multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_TRUE(description.modelDescription.outputDescriptionsByName.at("extra").isOptional);
    EXPECT_EQ(description.modelDescription.outputDescriptionsByName.at("label").type, MLFeatureType::string);
    // A string feature carries no shape or element type, so its constraint must be empty; code
    // that walks the features has to check before dereferencing it.
    EXPECT_FALSE(description.modelDescription.outputDescriptionsByName.at("label").multiArrayConstraint);
    // Dimensions are written as lists, and a list of one reads back as a scalar: {80} gives 80.
    // The four-element alignment_heads is available through dimensionList, while dimension refuses
    // it instead of picking the first entry.
    EXPECT_EQ(description.dimension("n_mels"), 80);
    EXPECT_EQ(description.dimensionList("alignment_heads"), (std::vector<int64_t>{1, 0, 2, 3}));
    // The same absent name is an empty result from optionalDimension but an error from dimension,
    // so the choice of call states whether a stage can do without the value.
    EXPECT_FALSE(description.optionalDimension("n_vocab"));
    EXPECT_NE(errorOf([&] { description.dimension("n_vocab"); }).find((folder / "model.json").string() + ": missing dimension \"n_vocab\""),
              std::string::npos);
    EXPECT_NE(errorOf([&] { description.dimension("alignment_heads"); }).find("is a list"), std::string::npos);

    const auto weights = WeightSet::read(folder / "weights.safetensors");
    // Names come back sorted, not in the order the tensors were written, where proj.weight
    // preceded heads.
    EXPECT_EQ(weights->names(), (std::vector<std::string>{"embed", "heads", "proj.weight"}));
    const auto& embed = weights->tensor("embed", {3});
    EXPECT_EQ(embed.dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(embed.toFloat32(), (std::vector<float>{1.5f, -2.0f, 0.25f}));
    EXPECT_EQ(weights->tensor("heads").elements<int32_t>()[0], -7);
    const auto proj = weights->tensor("proj.weight", {2, 3}).elements<float>();
    EXPECT_EQ(std::vector<float>(proj.begin(), proj.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    for (const auto& name : weights->names()) {
        const auto& view = weights->tensor(name);
        // Typed access reads through this pointer directly, so the address must be a multiple of
        // the element size: 2 for embed, 4 for proj.weight and heads.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(view.data) % elementSize(view.dataType), 0u) << name;
    }
    // Typed access does not convert: embed holds halves, so asking for float throws, while
    // toFloat32 above is the converting route.
    EXPECT_THROW(weights->tensor("embed").elements<float>(), MLModelError);
    const std::string file = (folder / "weights.safetensors").string();
    EXPECT_EQ(errorOf([&] { weights->tensor("decoder.ln.weight"); }), file + ": missing tensor \"decoder.ln.weight\"");
    // Both shapes hold six elements, so a check on the element count alone would let this
    // transposed request through.
    EXPECT_EQ(errorOf([&] { weights->tensor("proj.weight", {3, 2}); }), file + ": tensor \"proj.weight\" has shape [2, 3], expected [3, 2]");
}

// Derives broken files from one good file or builds them by hand, and expects the reader to reject
// them with a message that begins with the path.
TEST(ModelFolder, CorruptWeightFilesFailNamingTheFile) {
    const auto folder = testsupport::scratchFolder();
    const fs::path good = folder / "good.safetensors";
    writeSafetensors(good, sampleTensors());
    const auto bytes = readBytes(good);

    struct Case {
        std::string label;
        // Receives the destination path and leaves the broken file there.
        std::function<void(const fs::path&)> write;
        std::string expected;
    };
    // The truncated cases stop at different places: inside the tensor data (3 bytes short), inside
    // the 8-byte length field (5 bytes) and inside the header (40 bytes leave room for 32 header
    // characters). The hand-built ones have a correct length field, so reading gets as far as the
    // header. In the size mismatch, three F32 elements need 12 bytes but the offsets span 8. In
    // the gap case the only tensor starts at 4, leaving bytes 0 to 3 unclaimed.
    const std::vector<Case> cases{
        {"cut short", [&](const fs::path& f) { writeBytes(f, std::vector<char>(bytes.begin(), bytes.end() - 3)); }, "truncated"},
        {"only a length", [&](const fs::path& f) { writeBytes(f, std::vector<char>(bytes.begin(), bytes.begin() + 5)); }, "truncated"},
        {"header past the end", [&](const fs::path& f) { writeBytes(f, std::vector<char>(bytes.begin(), bytes.begin() + 40)); }, "truncated"},
        {"trailing bytes", [&](const fs::path& f) { auto b = bytes; b.push_back(0); writeBytes(f, b); }, "unexpected bytes"},
        {"not JSON", [](const fs::path& f) { writeRawSafetensors(f, "{\"a\": ", 0); }, "not valid JSON"},
        {"bf16", [](const fs::path& f) { writeRawSafetensors(f, R"({"a":{"dtype":"BF16","shape":[1],"data_offsets":[0,2]}})", 2); },
         "unsupported dtype \"BF16\""},
        {"size mismatch", [](const fs::path& f) { writeRawSafetensors(f, R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8); },
         "holds 8 bytes, but shape [3] of F32 needs 12"},
        {"overlap",
         [](const fs::path& f) {
             // Each entry is valid alone, since two floats fill 0 to 8 and one float fills 4 to 8.
             // Only comparing the ranges with each other shows that b lies inside a.
             writeRawSafetensors(f, R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", 8);
         },
         "overlaps"},
        {"gap", [](const fs::path& f) { writeRawSafetensors(f, R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", 8); }, "gap"},
        {"no offsets", [](const fs::path& f) { writeRawSafetensors(f, R"({"a":{"dtype":"F32","shape":[1]}})", 4); }, "no data_offsets"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / (c.label + ".safetensors");
        c.write(file);
        const std::string message = errorOf([&] { WeightSet::read(file); });
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test and a path further along in the message does not satisfy it.
        EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << c.label << ": " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.label << ": " << message;
    }
    EXPECT_NE(errorOf([&] { WeightSet::read(folder / "absent.safetensors"); }).find("open failed"), std::string::npos);

    // Every shorter prefix of a good file is refused with an error naming it, never read.
    const fs::path cut = folder / "cut.safetensors";
    // Starts with an empty file and stops one byte short of the complete one, which would be
    // valid. The assertion ends the test at the first bad length instead of reporting every later
    // one as well.
    for (size_t length = 0; length < bytes.size(); ++length) {
        writeBytes(cut, std::vector<char>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
        const std::string message = errorOf([&] { WeightSet::read(cut); });
        ASSERT_EQ(message.rfind(cut.string() + ": ", 0), 0u) << length << ": " << message;
    }
}

// Builds a file whose tensors cannot be used in place, then checks both their values and the
// address handed out.
TEST(ModelFolder, UnalignedTensorsAreReadFromAlignedCopies) {
    const fs::path file = testsupport::scratchFolder() / "odd.safetensors";
    // Header of 7 bytes' worth of padding mismatch: data starts at an odd offset in the file.
    std::string header = R"({"h":{"dtype":"F16","shape":[1],"data_offsets":[0,2]},"f":{"dtype":"F32","shape":[1],"data_offsets":[2,6]}})";
    // JSON allows trailing white space, so a space can shift the data without changing the
    // header's meaning. The text above has 107 characters, so the data starts at 8 + 107 = 115,
    // already odd, and no space is added. The check keeps the offset odd if the header is edited.
    if ((8 + header.size()) % 2 == 0) header += " ";
    std::vector<char> bytes(8 + header.size() + 6, 0);
    const uint64_t length = header.size();
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, header.data(), header.size());
    const uint16_t half = Float16(3.0f).bits();
    const float single = -1.25f;
    // The two offsets must agree with data_offsets in the header: h takes bytes 0 to 2 and f takes
    // bytes 2 to 6. In the file that puts h at 115 and f at 117, neither a multiple of its element
    // size.
    std::memcpy(bytes.data() + 8 + header.size(), &half, 2);
    std::memcpy(bytes.data() + 8 + header.size() + 2, &single, 4);
    writeBytes(file, bytes);
    const auto weights = WeightSet::read(file);
    EXPECT_EQ(weights->tensor("h").toFloat32(), std::vector<float>{3.0f});
    EXPECT_EQ(weights->tensor("f").elements<float>()[0], -1.25f);
    // Offset 117 leaves a remainder of 1 when divided by 4, so a pointer straight into a
    // word-aligned image of the file would fail here.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(weights->tensor("f").data) % 4, 0u);
}

// Gives the description parser a series of faulty model.json files and checks that the message
// starts with the path of model.json and names the fault.
TEST(ModelFolder, BadDescriptionsFailNamingTheFile) {
    const auto root = testsupport::scratchFolder();
    struct Case {
        std::string label;
        std::string text; // empty: no model.json at all
        std::string expected;
    };
    // Completes the cases that are not about the feature lists, so that the fault under test is
    // the only one in the document and the expected message does not depend on the order of the
    // checks.
    const std::string features = R"("inputs": [], "outputs": [])";
    const std::vector<Case> cases{
        {"missing", "", "cannot be read"},
        {"not json", "{", "not valid JSON"},
        {"no version", R"({"kind": "X", )" + features + "}", "no formatVersion"},
        {"future version", R"({"formatVersion": 2, "kind": "X", )" + features + "}", "unsupported formatVersion 2"},
        {"unknown key", R"({"formatVersion": 1, "kind": "X", "colour": 1, )" + features + "}", "unknown key \"colour\""},
        {"no kind", R"({"formatVersion": 1, )" + features + "}", "no stage kind"},
        {"no outputs", R"({"formatVersion": 1, "kind": "X", "inputs": []})", "no \"outputs\" list"},
        {"bad type", R"({"formatVersion": 1, "kind": "X", "inputs": [{"name": "a", "type": "tensor"}], "outputs": []})",
         "input feature \"a\" has unknown type \"tensor\""},
        {"no shape", R"({"formatVersion": 1, "kind": "X", "inputs": [{"name": "a", "type": "multiArray", "dataType": "float32"}], "outputs": []})",
         "input feature \"a\" has no shape"},
        {"bad element", R"({"formatVersion": 1, "kind": "X", "inputs": [], "outputs": [{"name": "b", "type": "multiArray", "dataType": "int8", "shape": [1]}]})",
         "output feature \"b\" has unknown dataType \"int8\""},
        {"twice", R"({"formatVersion": 1, "kind": "X", "inputs": [{"name": "a", "type": "int64"}, {"name": "a", "type": "int64"}], "outputs": []})",
         "listed twice"},
        {"escaping weights", R"({"formatVersion": 1, "kind": "X", "weights": "../secrets", )" + features + "}", "inside the model folder"},
        {"bad dimension", R"({"formatVersion": 1, "kind": "X", "dimensions": {"n": "four"}, )" + features + "}", "dimension \"n\""},
    };
    for (const auto& c : cases) {
        const fs::path folder = root / (c.label + ".mlmodelc");
        // The folder is created even for the case without a model.json, so that the error concerns
        // the file. A folder that does not exist is a different failure, tested after the loop.
        fs::create_directories(folder);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is parsed.
        if (!c.text.empty()) std::ofstream(folder / "model.json") << c.text;
        const std::string message = errorOf([&] { readStageDescription(folder); });
        EXPECT_EQ(message.rfind((folder / "model.json").string() + ": ", 0), 0u) << c.label << ": " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.label << ": " << message;
    }
    // With no folder at all the message names the folder, not a model.json inside it.
    EXPECT_EQ(errorOf([&] { readStageDescription(root / "Nothing.mlmodelc"); }), (root / "Nothing.mlmodelc").string() + ": no model folder at this path");
}

// Damaged or hostile model folders of the four stage kinds: each is refused at load with the file
// and the field named, never a crash (a division by zero), a hang (a FIFO) or a huge allocation.
TEST(ModelFolder, HostileStageFoldersAreRefusedNamingTheFileAndField) {
    using platform::foundation::Json;
    const fs::path root = testsupport::scratchFolder();
    // Small sizes keep the generated weights light. The state of 32 divides evenly between 2
    // heads, and the fields not set here keep their defaults.
    runtime::WhisperDimensions d;
    d.audioState = d.textState = 32;
    d.audioHeads = d.textHeads = 2;
    d.audioLayers = d.textLayers = 1;
    d.languageCount = 2;
    // This folder is the template for the whole test: the cases damage copies of it, and the last
    // loop loads it untouched to show that the refusals come from the edits.
    runtime::writeWhisperModel(root / "good", d, runtime::randomWhisperTensors(3));

    const int64_t huge = int64_t(1) << 32; // narrows to 0 as an int
    const std::string mel = "MelSpectrogram", encoder = "AudioEncoder", decoder = "TextDecoder", prefill = "TextDecoderContextPrefill";
    // Builds an edit that sets one dimension. The returned lambda captures by value because name
    // and value are gone by the time a case runs it.
    auto dimension = [](const std::string& name, Json value) { return [=](Json& j) { j["dimensions"][name] = value; }; };
    // A case fills in either edit or damage and leaves the other empty. An empty std::function
    // throws when called, hence the tests before the calls below.
    struct Case {
        std::string label, stage;
        std::function<void(Json&)> edit; // on model.json
        std::function<void(const fs::path&)> damage; // on the copied folder
        std::string expected; // in the message, which starts with the named file
        // Cases that break the weights override this, because the message must then name that
        // file.
        std::string file = "model.json";
    };
    // The two audio shapes hit different limits. 2^40 elements exceed the general cap of 268435456
    // (2^28), whereas 2^26 = 67108864 stays under it and is refused by the rule for the audio
    // input itself. The values of 2^32 must appear in full in the message, which would read 0 if
    // the number were narrowed before the range check. Opening a FIFO for reading normally blocks
    // until a writer appears, so the loader has to notice the file type without waiting on it.
    const std::vector<Case> cases{
        {"hop 0", mel, dimension("hop_length", 0), {}, "dimension \"hop_length\" is 0, not between 1 and 4096"},
        {"hop 2^32", mel, dimension("hop_length", huge), {}, "dimension \"hop_length\" is 4294967296"},
        {"hop negative", mel, dimension("hop_length", -160), {}, "dimension \"hop_length\" is -160"},
        {"hop list", mel, dimension("hop_length", Json::array({160, 2})), {}, "dimension \"hop_length\" is a list"},
        {"rate 0", mel, dimension("sample_rate", 0), {}, "dimension \"sample_rate\" is 0"},
        {"rate negative", mel, dimension("sample_rate", -16000), {}, "dimension \"sample_rate\" is -16000"},
        {"fft 0", mel, dimension("n_fft", 0), {}, "dimension \"n_fft\" is 0"},
        {"fft huge", mel, dimension("n_fft", 1 << 20), {}, "dimension \"n_fft\" is 1048576"},
        {"mels 0", mel, dimension("n_mels", 0), {}, "dimension \"n_mels\" is 0"},
        {"audio samples", mel, [](Json& j) { j["inputs"][0]["shape"] = Json::array({int64_t(1) << 40}); }, {},
         "input feature \"audio\" has shape [1099511627776], more than 268435456 elements"},
        {"audio long", mel, [](Json& j) { j["inputs"][0]["shape"] = Json::array({int64_t(1) << 26}); }, {}, "input \"audio\" must be [N]"},
        {"encoder heads 0", encoder, dimension("n_audio_head", 0), {}, "dimension \"n_audio_head\" is 0"},
        {"encoder context huge", encoder, dimension("n_audio_ctx", int64_t(1) << 62), {}, "dimension \"n_audio_ctx\""},
        {"encoder width negative", encoder, dimension("n_audio_state", -32), {}, "dimension \"n_audio_state\" is -32"},
        {"encoder no weights", encoder, [](Json& j) { j.erase("weights"); }, {}, "no \"weights\" file, which the AudioEncoder stage needs"},
        {"decoder vocabulary 0", decoder, dimension("n_vocab", 0), {}, "dimension \"n_vocab\" is 0"},
        {"decoder context 0", decoder, dimension("n_text_ctx", 0), {}, "dimension \"n_text_ctx\" is 0"},
        {"decoder heads 2^32", decoder, dimension("n_text_head", huge), {}, "dimension \"n_text_head\""},
        {"decoder layers missing", decoder, [](Json& j) { j["dimensions"].erase("n_text_layer"); }, {}, "missing dimension \"n_text_layer\""},
        {"decoder no weights", decoder, [](Json& j) { j.erase("weights"); }, {}, "no \"weights\" file"},
        {"prefill languages 0", prefill, dimension("language_count", 0), {}, "dimension \"language_count\" is 0"},
        {"prefill no weights", prefill, [](Json& j) { j.erase("weights"); }, {}, "no \"weights\" file"},
        {"weights FIFO", encoder, {}, [](const fs::path& f) { fs::remove(f / "weights.safetensors"); ::mkfifo((f / "weights.safetensors").c_str(), 0600); },
         "cannot be opened: is not a regular file", "weights.safetensors"},
        {"weights folder", decoder, {}, [](const fs::path& f) { fs::remove(f / "weights.safetensors"); fs::create_directory(f / "weights.safetensors"); },
         "is not a regular file", "weights.safetensors"},
        {"description FIFO", mel, {}, [](const fs::path& f) { fs::remove(f / "model.json"); ::mkfifo((f / "model.json").c_str(), 0600); },
         "is not a regular file"},
        {"weights header bytes", encoder, {},
         [](const fs::path& f) { writeRawSafetensors(f / "weights.safetensors", "{\"a\xff\x80\x01\": 1}", 0); },
         "header is not valid JSON", "weights.safetensors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label becomes a parent directory, so each case has its own copy while the model
        // folder keeps the stage's name.
        const fs::path folder = root / c.label / (c.stage + ".mlmodelc");
        // The recursive copy creates the last directory but not its parents, so these must exist
        // first.
        fs::create_directories(folder.parent_path());
        fs::copy(root / "good" / (c.stage + ".mlmodelc"), folder, fs::copy_options::recursive);
        if (c.edit) {
            std::ifstream in(folder / "model.json");
            Json document = Json::parse(in);
            // The file is parsed and closed before it is truncated and rewritten below; opening it
            // for writing any earlier would discard the text to be edited.
            in.close();
            c.edit(document);
            std::ofstream(folder / "model.json", std::ios::trunc) << document.dump();
        }
        if (c.damage) c.damage(folder);
        // Runs the complete load, so a fault may be caught in the description, in the weights or
        // by the stage being built. The message includes the path, so the printable-character
        // check below also relies on a plain ASCII scratch path.
        const std::string message = errorOf([&] { MLModel::load(folder); });
        EXPECT_EQ(message.rfind((folder / c.file).string() + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // Bytes from the file are shown escaped, never raw.
        EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; })) << message;
    }
    // The neighbours inside the bounds still load.
    for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
        EXPECT_NO_THROW(MLModel::load(root / "good" / (std::string(stage) + ".mlmodelc"))) << stage;
    }
}

// Fixture for the tests that run a scripted stage. GoogleTest creates a new instance for each
// test, so the stage's registration, its counters and its script start afresh.
class ScriptedModel : public ::testing::Test {
protected:
    // Keeps the "Scripted" kind registered while it lives, so loads of the fixture folder must
    // happen within the test.
    ScriptedStageKind kind;
    fs::path folder = testsupport::scratchFolder() / "TextDecoder.mlmodelc";
    // Describes one optional input and one optional output next to the required ones, so that
    // leaving them out can be tested. The fill dimension is 2, and the default prediction is
    // expected to return logits of 2.0.
    void SetUp() override {
        testsupport::writeFixtureModel(folder, "Scripted",
                                       {{"input_ids", MLMultiArrayDataType::int32, {1}},
                                        {"key_cache", MLMultiArrayDataType::float16, {1, 4, 1, 3}},
                                        {"hint", MLMultiArrayDataType::float32, {1}, true}},
                                       {{"logits", MLMultiArrayDataType::float16, {1, 1, 5}},
                                        {"alignment_heads_weights", MLMultiArrayDataType::float16, {1, 2}, true}},
                                       {{"fill", {2}}}, sampleTensors());
    }
    // Supplies the two required inputs and omits the optional hint. Passing another cacheType
    // gives a cache of the right shape but the wrong element type.
    std::map<std::string, MLFeatureValue> inputs(MLMultiArrayDataType cacheType = MLMultiArrayDataType::float16) {
        return {{"input_ids", MLFeatureValue(MLMultiArray({1}, MLMultiArrayDataType::int32))},
                {"key_cache", MLFeatureValue(MLMultiArray({1, 4, 1, 3}, cacheType))}};
    }
};

TEST_F(ScriptedModel, LoadsAndPredictsThroughTheRegisteredKind) {
    for (auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine}) {
        const auto model = MLModel::load(folder, MLModelConfiguration{units});
        EXPECT_EQ(model->configuration().computeUnits, units);
        EXPECT_EQ(kind.lastConfiguration()->computeUnits, units);
        EXPECT_EQ(model->stageDescription().kind, "Scripted");
        // The count of three includes the optional input.
        EXPECT_EQ(model->modelDescription().inputDescriptionsByName.size(), 3u);
    }
    // One load for each of the four compute unit settings. The count must be checked here, before
    // the loads that follow raise it.
    EXPECT_EQ(kind.loads(), 4);

    const auto model = MLModel::load(folder);
    const auto output = model->prediction(MLDictionaryFeatureProvider(inputs()));
    EXPECT_EQ(output->featureNames(), (std::set<std::string>{"alignment_heads_weights", "logits"}));
    const auto logits = output->featureValue("logits")->multiArrayValue();
    EXPECT_EQ(logits->toVector<float>(), std::vector<float>(5, 2.0f));

    // The provider is passed as a shared pointer because the prediction may still need it after
    // this statement has ended.
    auto future = model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(inputs()));
    EXPECT_EQ(future.get()->featureValue("logits")->multiArrayValue()->count(), 5);
    EXPECT_EQ(MLModel::loadAsync(folder, {MLComputeUnits::cpuOnly}).get()->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(ScriptedModel, InputsAreCheckedAndConvertedBeforeTheStageRuns) {
    const auto model = MLModel::load(folder);
    std::optional<MLMultiArrayDataType> seen;
    // The script records what reaches the stage, which is the only place where a conversion made
    // on the way in can be seen. It holds a reference to seen, so it must not run after the test
    // body returns.
    kind.setScript([&](const MLFeatureProvider& input, const StageDescription&) {
        seen = input.featureValue("key_cache")->multiArrayValue()->dataType();
        return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(MLMultiArray({1, 1, 5}, MLMultiArrayDataType::float16))}};
    });
    model->prediction(MLDictionaryFeatureProvider(inputs(MLMultiArrayDataType::float32)));
    // An empty optional would compare unequal, so this also proves that the script ran. The caller
    // passed float32 and the stage received float16.
    EXPECT_EQ(seen, MLMultiArrayDataType::float16);

    const std::string prefix = "Model \"Scripted\" at " + folder.string() + ": ";
    auto missing = inputs();
    missing.erase("key_cache");
    EXPECT_EQ(errorOf([&] { model->prediction(MLDictionaryFeatureProvider(missing)); }), prefix + "missing input feature \"key_cache\"");
    auto misshapen = inputs();
    // Unlike the element type, a wrong shape is not adapted: 16 elements are offered where the
    // description asks for 12.
    misshapen["key_cache"] = MLFeatureValue(MLMultiArray({1, 4, 1, 4}, MLMultiArrayDataType::float16));
    EXPECT_EQ(errorOf([&] { model->prediction(MLDictionaryFeatureProvider(misshapen)); }),
              prefix + "input feature \"key_cache\" has shape [1, 4, 1, 4], expected [1, 4, 1, 3]");
    auto wrongKind = inputs();
    wrongKind["input_ids"] = MLFeatureValue(int64_t(5));
    EXPECT_NE(errorOf([&] { model->prediction(MLDictionaryFeatureProvider(wrongKind)); }).find("expected a multi-array"), std::string::npos);

    std::stop_source stop;
    // The stop is requested before the call, so the outcome does not depend on timing. The
    // unchanged prediction count shows that the cancellation took effect before the stage was
    // entered.
    stop.request_stop();
    const int before = kind.predictions();
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider(inputs()), {}, stop.get_token()), platform::dispatch::CancellationError);
    EXPECT_EQ(kind.predictions(), before);
}

// The model is loaded once and the script changed afterwards, which works because the script is
// consulted at prediction time.
TEST_F(ScriptedModel, StageOutputsAreCheckedAgainstTheDescription) {
    const auto model = MLModel::load(folder);
    const std::string prefix = "Model \"Scripted\" at " + folder.string() + ": ";
    kind.setScript([](const MLFeatureProvider&, const StageDescription&) { return std::map<std::string, MLFeatureValue>{}; });
    EXPECT_EQ(errorOf([&] { model->prediction(MLDictionaryFeatureProvider(inputs())); }), prefix + "missing output feature \"logits\"");
    // The shape is right and only the element type differs. Outputs are held strictly to the
    // description, whereas a float32 input is converted.
    kind.setScript([](const MLFeatureProvider&, const StageDescription&) {
        return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(MLMultiArray({1, 1, 5}, MLMultiArrayDataType::float32))}};
    });
    EXPECT_EQ(errorOf([&] { model->prediction(MLDictionaryFeatureProvider(inputs())); }),
              prefix + "output feature \"logits\" is float32 [1, 1, 5], expected float16 [1, 1, 5]");
}

// Covers three causes in turn: a tensor the weights lack, a kind nobody registered, and a factory
// that throws.
TEST_F(ScriptedModel, LoadFailuresNameTheirCause) {
    kind.requireTensor("proj.weight", {2, 3});
    EXPECT_NO_THROW(MLModel::load(folder));
    kind.requireTensor("decoder.ln.weight", {4});
    EXPECT_EQ(errorOf([&] { MLModel::load(folder); }), (folder / "weights.safetensors").string() + ": missing tensor \"decoder.ln.weight\"");

    const auto other = testsupport::writeFixtureModel(testsupport::scratchFolder("other") / "Mystery.mlmodelc", "Mystery", {}, {});
    EXPECT_EQ(errorOf([&] { MLModel::load(other); }), (other / "model.json").string() + ": unknown stage kind \"Mystery\"");

    // A registry of the test's own is passed to load, so the shared one is left alone. The
    // explicit return type on the factory is needed because a body that only throws would deduce
    // void.
    StageRegistry registry;
    registry.registerKind("Mystery", [](const StageDescription&, std::shared_ptr<const WeightSet>, const MLModelConfiguration&) -> std::unique_ptr<Stage> {
        throw std::runtime_error("no such network");
    });
    // A foreign exception from a factory keeps its text but gains the folder and the kind, so the
    // caller can tell which model failed.
    EXPECT_EQ(errorOf([&] { MLModel::load(other, {}, registry); }), other.string() + ": cannot build the Mystery stage: no such network");
    EXPECT_EQ(registry.kinds(), std::vector<std::string>{"Mystery"});
    registry.unregisterKind("Mystery");
    EXPECT_FALSE(registry.factory("Mystery"));
}

// Nests two registrations of one name in the shared registry. If the inner one merely erased the
// name when it ended, the lookup after it would fail although outer is still alive.
TEST(StageRegistry, AScriptedKindRestoresWhatItReplaced) {
    auto& registry = StageRegistry::shared();
    EXPECT_FALSE(registry.factory("Scripted"));
    {
        ScriptedStageKind outer;
        EXPECT_TRUE(registry.factory("Scripted"));
        { ScriptedStageKind inner; }
        EXPECT_TRUE(registry.factory("Scripted"));
    }
    // Leaving the name behind would let later tests in the same process load scripted folders
    // without registering the kind.
    EXPECT_FALSE(registry.factory("Scripted"));
}
