// The committed test translator (tests/fixtures/translation-model: English to Russian and back,
// trained by tools/translation-model in the public checkpoint layout) converted and run through the
// runtime: held-out sentences come out right, its search gives the NumPy reference's tokens, and
// damaged checkpoints are refused with the file at fault named.
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/layers/Translator.h"
#include "Platform/ML/runtime/stages/TranslationCheckpoint.h"
#include "Platform/ML/runtime/stages/TranslatorModel.h"
#include "Platform/Tokenizers/TranslationTokenizer.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

using namespace platform::ml;
using platform::tokenizers::TokenId;
using platform::tokenizers::TranslationTokenizer;
namespace fs = std::filesystem;

namespace {

// Both fixture checkpoints are converted once for the suite into a shared scratch folder, and the
// translators and tokenizers are loaded from the converted folders. Text goes through the
// tokenizer to rows of ids, through the translator to output rows, and back to text, which is
// scored by word edit distance. The search test instead hands the same id rows to a Python process
// and wants its token rows matched exactly. The damage test works on copies of its own: it applies
// one change, converts, and looks for a given fragment in the error message.
const fs::path kFixtures = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "translation-model";

struct Pair {
    std::string english, russian;
};

// Each line holds English, a tab, then Russian. A line without a tab would come back whole on both
// sides, because npos + 1 wraps to 0, so the fixture must have a tab in each line.
std::vector<Pair> heldOut() {
    std::ifstream in(kFixtures / "heldout.tsv");
    std::vector<Pair> pairs;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        pairs.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return pairs;
}

// The two belong together: ids made by one folder's tokenizer mean something only to the
// translator loaded from that same folder, which is why load() fills both from one path.
struct Loaded {
    std::shared_ptr<const runtime::Translator> translator;
    std::shared_ptr<const TranslationTokenizer> tokenizer;
};

class TestTranslator : public ::testing::Test {
protected:
    // Conversion is done once here rather than for each test. The tests must leave the converted
    // folders as they find them; the search test only adds a "reference" folder beside them.
    static void SetUpTestSuite() {
        scratch_ = new testsupport::ScratchFolder();
        for (const char* pair : {"en-ru", "ru-en"}) {
            runtime::convertTranslationCheckpoint(kFixtures / pair, scratch_->path() / pair);
        }
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static fs::path converted(const std::string& pair) { return scratch_->path() / pair; }
    static Loaded load(const std::string& pair) {
        return {runtime::loadTranslatorFolder(converted(pair)), TranslationTokenizer::fromFolder(converted(pair))};
    }
    // The tokenizer works in TokenId and the translator in int, so the ids are converted element
    // by element here, and text() does the same on the way back.
    static std::vector<int> ids(const Loaded& model, const std::string& text) {
        auto tokens = model.tokenizer->encode(text);
        return {tokens.begin(), tokens.end()};
    }
    static std::string text(const Loaded& model, const std::vector<int>& tokens) {
        std::vector<TokenId> wide(tokens.begin(), tokens.end());
        return model.tokenizer->decode(wide);
    }

    // Static because GoogleTest builds a new fixture object for each test while the folder has to
    // last for the suite. Holding it by pointer lets TearDownTestSuite delete it at a known
    // moment.
    static testsupport::ScratchFolder* scratch_;
};

testsupport::ScratchFolder* TestTranslator::scratch_ = nullptr;

TEST_F(TestTranslator, TranslatesHeldOutSentencesBothWays) {
    const auto pairs = heldOut();
    // Stops on a missing or shortened fixture. With no pairs at all, the accuracy below would be
    // 0/0.
    ASSERT_GE(pairs.size(), 100u);
    for (const std::string pair : {"en-ru", "ru-en"}) {
        const Loaded model = load(pair);
        // One file serves both directions: this flag picks which column is translated and which
        // one is the reference.
        const bool fromEnglish = pair == "en-ru";
        std::vector<std::vector<int>> rows;
        for (const auto& p : pairs) rows.push_back(ids(model, fromEnglish ? p.english : p.russian));
        for (int beams : {1, 4}) {
            std::size_t errors = 0, words = 0;
            // Batches of 16, as live rows come.
            for (std::size_t first = 0; first < rows.size(); first += 16) {
                // The min ends the last batch at the last row: with 100 rows it starts at 96 and
                // holds 4.
                std::vector<std::vector<int>> batch(rows.begin() + long(first),
                                                    rows.begin() + long(std::min(rows.size(), first + 16)));
                const auto out = model.translator->translate(batch, {.beams = beams});
                for (std::size_t i = 0; i < out.size(); ++i) {
                    // Relies on translate() returning its rows in the order of the batch, so
                    // output i of this batch belongs to pair first + i.
                    const auto& p = pairs[first + i];
                    const auto reference = testsupport::words(fromEnglish ? p.russian : p.english);
                    // Errors and reference words are summed over the whole set before dividing, so
                    // a long sentence weighs more than a short one. For example, 5 errors over 100
                    // reference words give 0.95.
                    errors += testsupport::editDistance(testsupport::words(text(model, out[i])), reference);
                    words += reference.size();
                }
            }
            const double accuracy = 1.0 - double(errors) / double(words);
            std::cout << pair << ", " << beams << " beams: word accuracy " << accuracy << " over " << words << " words\n";
            EXPECT_GE(accuracy, 0.9) << pair << ", " << beams << " beams";
        }
    }
}

TEST_F(TestTranslator, SearchGivesTheReferenceTokensOnTheTrainedModel) {
    const auto pairs = heldOut();
    const Loaded model = load("ru-en");
    std::vector<std::vector<int>> rows;
    std::string rowText;
    for (std::size_t i = 0; i < 4; ++i) {
        rows.push_back(ids(model, pairs[i].russian));
        std::ostringstream row;
        // Builds the script's row format: ids joined by commas and rows by semicolons, so {5,6,0}
        // and {9,0} become 5,6,0;9,0.
        for (std::size_t j = 0; j < rows.back().size(); ++j) row << (j ? "," : "") << rows.back()[j];
        rowText += (i ? ";" : "") + row.str();
    }
    const fs::path out = scratch_->path() / "reference";
    // The single quotes around the rows are needed, since the shell would take a bare semicolon as
    // the end of the command. The length limit of 40 must equal the maxLength given to translate()
    // below, or the two searches could stop at different points.
    const std::string command = "/usr/bin/python3 " MURMELO_SOURCE_DIR "/tools/reference/translation_reference.py --model " +
                                converted("ru-en").string() + " --rows '" + rowText + "' --max-length 40 --out " + out.string();
    // An ASSERT, because the comparisons below read files that exist only if the script succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto read = [&](const char* name) {
        std::ifstream in(out / name);
        return nlohmann::json::parse(in).get<std::vector<std::vector<int>>>();
    };
    EXPECT_EQ(model.translator->translate(rows, {.beams = 1, .maxLength = 40}), read("greedy.json"));
    EXPECT_EQ(model.translator->translate(rows, {.beams = 4, .maxLength = 40}), read("beam.json"));
}

TEST_F(TestTranslator, DamagedCheckpointsAreClearErrors) {
    using Change = std::function<void(const fs::path&)>;
    // The returned function captures key and value by copy, as it runs long after this call has
    // ended. A key that the config lacks is added, one that it has is replaced.
    auto editConfig = [](const std::string& key, nlohmann::json value) -> Change {
        return [key, value](const fs::path& folder) {
            auto json = nlohmann::json::parse(testsupport::ScratchFolder::read(folder / "config.json"));
            json[key] = value;
            testsupport::ScratchFolder::write(folder / "config.json", json.dump());
        };
    };
    // Rewrites model.safetensors with one tensor changed (or left out when `shape` is empty).
    auto editTensor = [](const std::string& name, MLShape shape) -> Change {
        return [name, shape](const fs::path& folder) {
            std::vector<TensorData> tensors;
            {
                // The inner block lets go of the weight set before the same file is written again.
                // By then each TensorData owns a copy of its bytes, so nothing refers back to the
                // views.
                auto weights = WeightSet::read(folder / "model.safetensors");
                for (const auto& n : weights->names()) {
                    const TensorView& view = weights->tensor(n);
                    if (n == name && shape.empty()) continue;
                    TensorData t{n, view.dataType, view.shape, {view.data, view.data + view.byteSize}};
                    if (n == name) {
                        t.shape = shape;
                        int64_t count = 1;
                        for (auto s : shape) count *= s;
                        // The bytes are resized along with the shape, so the file stays consistent
                        // in itself and only the shape is wrong for the model. {7, 3} gives 21
                        // elements times the element size.
                        t.bytes.resize(std::size_t(count) * elementSize(view.dataType));
                    }
                    tensors.push_back(std::move(t));
                }
            }
            writeSafetensors(folder / "model.safetensors", tensors);
        };
    };
    // Each entry is a label, the damage, and a fragment the message must contain. The fragment
    // shows that the intended check refused the checkpoint and not some other one. With
    // decoder_layers at 3, for instance, the error must name layer index 2, the first that is not
    // stored.
    const std::vector<std::tuple<std::string, Change, std::string>> cases = {
        {"absurd width", editConfig("d_model", int64_t(1) << 40), "config.json: \"d_model\" is 1099511627776, not between"},
        {"absurd vocabulary", editConfig("vocab_size", -4), "config.json: \"vocab_size\" is -4"},
        {"heads not dividing the width", editConfig("d_model", 66), "not a multiple"},
        {"another model type", editConfig("model_type", "bart"), "only Marian models"},
        {"another activation", editConfig("activation_function", "gelu"), "swish"},
        {"pre-norm blocks", editConfig("normalize_before", true), "post-norm"},
        {"an output projection of its own", editConfig("tie_word_embeddings", false), "through the embedding table"},
        {"missing config", [](const fs::path& f) { fs::remove(f / "config.json"); }, "config.json: missing"},
        {"more layers than stored", editConfig("decoder_layers", 3), "decoder.layers.2"},
        {"wrong shape", editTensor("model.encoder.layers.1.fc1.weight", {7, 3}), "model.encoder.layers.1.fc1.weight"},
        {"missing tensor", editTensor("model.decoder.layers.0.encoder_attn.k_proj.bias", {}),
         "model.decoder.layers.0.encoder_attn.k_proj.bias"},
        {"missing spm file", [](const fs::path& f) { fs::remove(f / "source.spm"); }, "source.spm: missing"},
        {"vocabulary of another size", editConfig("vocab_size", 1000), "vocab.json: holds"},
        {"vocabulary with another pad id", editConfig("pad_token_id", 5), "pad_token_id"},
    };
    for (const auto& [what, change, expected] : cases) {
        // A fresh folder for each case keeps one case's damage out of the next and leaves the
        // fixture untouched.
        testsupport::ScratchFolder scratch;
        fs::copy(kFixtures / "en-ru", scratch / "checkpoint", fs::copy_options::recursive);
        change(scratch / "checkpoint");
        // Only MLModelError is caught: an exception of another type leaves the test body and fails
        // the test, so the error type is checked as well as the text.
        try {
            runtime::convertTranslationCheckpoint(scratch / "checkpoint", scratch / "model");
            ADD_FAILURE() << what << ": accepted";
        } catch (const MLModelError& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << what << ": " << error.what();
        }
    }
    // An output folder that is not a model folder is left alone.
    testsupport::ScratchFolder scratch;
    testsupport::ScratchFolder::write(scratch / "notes.txt", "mine");
    EXPECT_THROW(runtime::convertTranslationCheckpoint(kFixtures / "en-ru", scratch.path()), MLModelError);
    EXPECT_EQ(testsupport::ScratchFolder::read(scratch / "notes.txt"), "mine");
}

} // namespace
