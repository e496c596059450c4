/*
 * Turns text into token ids and back with a byte-level BPE tokenizer read from JSON files. Loading
 * streams the vocabulary into a flat table, checks the data against itself and refuses settings it
 * does not carry out; if the table route fails, the build is repeated from the full JSON tree.
 * Encoding cuts out added tokens, splits the stretches between them into words and merges each
 * word's bytes by rank. Decoding joins the bytes stored for the ids. Once built, the tables only
 * get read; the word cache alone still changes, under its own lock.
 */
#include "Platform/Tokenizers/Tokenizer.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Tokenizers/ByteLevel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <mutex>
#include <queue>
#include <sstream>
#include <unordered_map>

namespace platform::tokenizers {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Being noreturn, it lets the callers end a branch or a catch block without a return value.
[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
    throw TokenizerError("Invalid tokenizer file " + file.string() + ": " + problem);
}

} // namespace

// "model.vocab" of "tokenizer.json" in file order: entry i is text[ends[i - 1], ends[i]) with ids[i].
struct TokenizerVocabulary {
    // The keys stand back to back without separators: "ab" and "c" give the text "abc" with ends 2
    // and 3.
    std::string text;
    std::vector<uint32_t> ends;
    std::vector<int32_t> ids;
    // Lets build() size the id tables without going through the ids again.
    int32_t bound = 0; // the largest id plus one
    // False when the table does not hold what the tree would (a value that is not a valid id, a
    // second "model" or "vocab"): the document is then built from its tree, kept here.
    bool exact = true;
    // The JSON text itself. Tokenizer::build parses it again when the table cannot be used.
    std::string document;
};

namespace {

// Builds the tree of a "tokenizer.json" text as json::parse does, except that the object at
// "model.vocab" goes into a TokenizerVocabulary.
class DataReader {
public:
    // The parser calls the handlers below in document order. key() holds back "vocab" as pending,
    // and the next event decides: an object starts the capture, while any other value first sends
    // the held key on to the tree builder.
    DataReader(json& root, TokenizerVocabulary& vocabulary) : dom_(root), vocabulary_(vocabulary) {}

    // forwardKey() has to come before the value, because the tree builder stores a value under the
    // key it saw last. Inside the vocabulary a null is not an id, so it is recorded as -1.
    bool null() { return capturing_ ? entry(-1) : (forwardKey(), dom_.null()); }
    bool boolean(bool v) { return capturing_ ? entry(-1) : (forwardKey(), dom_.boolean(v)); }
    // The parser reports numbers without a minus sign as unsigned, so negative ones arrive here
    // and entry() rejects them.
    bool number_integer(json::number_integer_t v) { return capturing_ ? entry(v) : (forwardKey(), dom_.number_integer(v)); }
    bool number_unsigned(json::number_unsigned_t v) {
        // Too large a number is turned into -1 before the cast; a value above the int64_t range
        // could otherwise wrap.
        return capturing_ ? entry(v > uint64_t(std::numeric_limits<int32_t>::max()) ? -1 : int64_t(v))
                          : (forwardKey(), dom_.number_unsigned(v));
    }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        // A float is refused even when it is whole, such as 5.0, just as checkedId() refuses it in
        // the tree.
        return capturing_ ? entry(-1) : (forwardKey(), dom_.number_float(v, s));
    }
    bool string(json::string_t& v) { return capturing_ ? entry(-1) : (forwardKey(), dom_.string(v)); }
    bool binary(json::binary_t& v) { return capturing_ ? entry(-1) : (forwardKey(), dom_.binary(v)); }

    bool start_object(std::size_t size) {
        // Counted before anything else, so the root object has depth 1, "model" depth 2 and its
        // "vocab" depth 3.
        ++depth_;
        if (capturing_) return nested();
        if (pendingVocabulary_) {
            // The object itself is not passed on, so the tree's "model" ends up without a "vocab"
            // field.
            pendingVocabulary_ = false;
            capturing_ = true;
            vocabularyDepth_ = depth_;
            return true;
        }
        forwardKey();
        // The root's "model" object: the only place where "vocab" is looked for.
        if (depth_ == 2) inModel_ = rootKeyIsModel_;
        return dom_.start_object(size);
    }
    bool end_object() {
        if (capturing_) {
            // Compares the depth before lowering it: only the brace that closes the vocabulary
            // ends the capture. It is not passed on, since its opening was not either.
            if (depth_-- == vocabularyDepth_) capturing_ = false;
            return true;
        }
        if (depth_-- == 2) inModel_ = false;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) {
        ++depth_;
        if (capturing_) return nested();
        forwardKey();
        return dom_.start_array(size);
    }
    bool end_array() {
        // Needs no check for the end of the capture, which starts and ends at an object.
        --depth_;
        return capturing_ || dom_.end_array();
    }
    bool key(json::string_t& k) {
        if (capturing_) {
            // Keys of objects nested inside an entry lie deeper and are not vocabulary texts.
            if (depth_ == vocabularyDepth_) {
                vocabulary_.text += k;
                // Ends are 32-bit. Beyond that range they would wrap, so the table is marked
                // unusable.
                if (vocabulary_.text.size() > std::numeric_limits<uint32_t>::max()) vocabulary_.exact = false;
                vocabulary_.ends.push_back(uint32_t(vocabulary_.text.size()));
            }
            return true;
        }
        if (depth_ == 1) {
            // Set again for each root key, so a "vocab" inside some other root object is not taken
            // for the model's.
            rootKeyIsModel_ = k == "model";
            if (rootKeyIsModel_ && modelKeys_++) vocabulary_.exact = false;
        }
        if (inModel_ && depth_ == 2 && k == "vocab") {
            if (vocabularyKeys_++) vocabulary_.exact = false;
            // Left out of the tree when its value is an object; forwarded with any other value.
            pendingVocabulary_ = true;
            // Copied because the parser owns the string and may reuse it before the key is
            // forwarded.
            pendingKey_ = k;
            return true;
        }
        return dom_.key(k);
    }
    // The tree builder throws the error, and readDataDocument turns it into a TokenizerError.
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    // A scalar inside the vocabulary: an entry's id when it is one, -1 otherwise.
    bool entry(int64_t id) {
        if (depth_ != vocabularyDepth_) return true; // inside an entry's container
        if (id < 0 || id > std::numeric_limits<int32_t>::max()) {
            vocabulary_.exact = false;
            id = -1;
        }
        // An invalid entry still takes a slot, so that ids and ends keep the same length and
        // index.
        vocabulary_.ids.push_back(int32_t(id));
        vocabulary_.bound = std::max(vocabulary_.bound, int32_t(id + 1));
        return true;
    }
    // A container inside the vocabulary, already counted in depth_.
    bool nested() {
        vocabulary_.exact = false;
        // Only the entry's own container takes a slot; containers and scalars deeper inside add
        // none.
        if (depth_ == vocabularyDepth_ + 1) vocabulary_.ids.push_back(-1);
        return true;
    }
    void forwardKey() {
        if (!pendingVocabulary_) return;
        pendingVocabulary_ = false;
        dom_.key(pendingKey_);
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    TokenizerVocabulary& vocabulary_;
    int depth_ = 0;
    // The depth of the object being captured; meaningful only while capturing_ is set.
    int vocabularyDepth_ = 0;
    int modelKeys_ = 0;
    int vocabularyKeys_ = 0;
    bool rootKeyIsModel_ = false;
    bool inModel_ = false;
    bool pendingVocabulary_ = false;
    bool capturing_ = false;
    json::string_t pendingKey_;
};

// Returns the file's bytes unchanged and throws TokenizerError when they cannot be read in full.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw TokenizerError("Cannot read tokenizer file " + file.string());
    // Read straight into the text the parser takes; a stream without a size is read as it comes.
    std::string text;
    std::error_code sizeError;
    const auto size = fs::file_size(file, sizeError);
    if (!sizeError && fs::is_regular_file(file, sizeError)) {
        text.resize(size);
        in.read(text.data(), std::streamsize(size));
        // A short read, for example of a file that shrank after its size was taken, is an error
        // and not a shorter text.
        if (in.bad() || size_t(in.gcount()) != size) throw TokenizerError("Cannot read tokenizer file " + file.string());
    } else {
        std::ostringstream stream;
        stream << in.rdbuf();
        if (in.bad()) throw TokenizerError("Cannot read tokenizer file " + file.string());
        text = std::move(stream).str();
    }
    return text;
}

TokenizerDocument parseDocument(const fs::path& file, const std::string& text) {
    try {
        return {file, std::make_shared<const json>(json::parse(text))};
    } catch (const json::exception& e) {
        // Callers get one exception type that names the file, whatever the parser threw.
        fail(file, std::string("not valid JSON (") + e.what() + ")");
    }
}

TokenizerDocument readDocument(const fs::path& file) { return parseDocument(file, readText(file)); }

// "tokenizer.json" with its vocabulary read into a flat table: the tree's tens of thousands of
// nodes cost more than the rest of the reading.
TokenizerDocument readDataDocument(const fs::path& file) {
    auto vocabulary = std::make_shared<TokenizerVocabulary>();
    // The text is stored in the vocabulary first and parsed from there, so the copy kept for a
    // second attempt costs no extra read.
    vocabulary->document = readText(file);
    auto root = std::make_shared<json>();
    try {
        DataReader reader(*root, *vocabulary);
        // The result is not looked at because a syntax error arrives as an exception.
        json::sax_parse(vocabulary->document, &reader);
    } catch (const json::exception& e) {
        fail(file, std::string("not valid JSON (") + e.what() + ")");
    }
    return {file, std::move(root), std::move(vocabulary)};
}

// Field access that names the field on failure.
class Fields {
public:
    // Keeps references to the file path and the object, so both must outlive it. An empty path
    // stands for the document's root.
    Fields(const fs::path& file, const json& object, std::string path)
        : file_(file), object_(object), path_(std::move(path)) {
        if (!object_.is_object()) fail(file_, (path_.empty() ? "the document" : "\"" + path_ + "\"") + " is not an object");
    }

    // With the path "model" the key "type" is reported as "model.type".
    std::string name(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

    // A field holding null counts as present here; the caller checks the type.
    const json& required(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) fail(file_, "missing field \"" + name(key) + "\"");
        return *it;
    }
    // A null value counts as missing, so callers need to handle just one kind of absence.
    const json* optional(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    std::string string(const char* key) const {
        const json& value = required(key);
        if (!value.is_string()) fail(file_, "field \"" + name(key) + "\" is not a string");
        return value.get<std::string>();
    }
    // A value of another type, such as 1 or "true", is an error and does not fall back to the
    // default.
    bool flag(const char* key, bool fallback) const {
        const json* value = optional(key);
        if (!value) return fallback;
        if (!value->is_boolean()) fail(file_, "field \"" + name(key) + "\" is not a boolean");
        return value->get<bool>();
    }
    int32_t id(const char* key) const { return checkedId(required(key), name(key)); }

    // Accepts 0 to 2147483647. An unsigned value too large for int64_t turns negative in the
    // conversion and is refused by the first comparison.
    int32_t checkedId(const json& value, const std::string& what) const {
        if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
            value.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
            fail(file_, "\"" + what + "\" is not a valid token id");
        }
        return static_cast<int32_t>(value.get<int64_t>());
    }

    const json& object() const { return object_; }

private:
    const fs::path& file_;
    const json& object_;
    std::string path_;
};

// The last three flags shape the match in Tokenizer::encode: singleWord refuses it next to a word
// character, while lstrip and rstrip let it swallow the white space before or after it.
struct AddedToken {
    int32_t id = 0;
    std::string content;
    bool special = false;
    bool singleWord = false;
    bool lstrip = false;
    bool rstrip = false;
};

// Byte trie over the added tokens' contents for leftmost-longest matching.
class AddedTokenTrie {
public:
    // Adds a node for each byte not yet on the path. A text inserted twice keeps the later token.
    void insert(std::string_view text, size_t token) {
        size_t node = 0;
        for (char ch : text) {
            auto key = key_(node, ch);
            auto it = edges_.find(key);
            if (it == edges_.end()) {
                nodes_.push_back(kNone);
                it = edges_.emplace(key, nodes_.size() - 1).first;
            }
            node = it->second;
        }
        nodes_[node] = token;
    }
    // The token of the longest content starting at `from`, and its length.
    std::pair<size_t, size_t> longestMatch(std::string_view text, size_t from) const {
        size_t node = 0, best = kNone, bestLength = 0;
        for (size_t i = from; i < text.size(); ++i) {
            auto it = edges_.find(key_(node, text[i]));
            if (it == edges_.end()) break;
            node = it->second;
            // Remembers the last complete content passed and goes on for a longer one. With "ab"
            // and "abcd" inserted, "abcx" walks three bytes and gives "ab" with length 2.
            if (nodes_[node] != kNone) {
                best = nodes_[node];
                bestLength = i + 1 - from;
            }
        }
        return {best, bestLength};
    }
    bool empty() const { return edges_.empty(); }
    // A test on the first byte alone, with which encode() passes over positions where no added
    // token can start.
    bool startsAny(char ch) const { return edges_.count(key_(0, ch)) != 0; }

    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

private:
    // Puts the node above the low 8 bits and the byte in them: node 3 with 'a' (0x61) gives 0x361.
    // The cast to uint8_t keeps a negative char from filling the upper bits.
    static uint64_t key_(size_t node, char ch) { return (static_cast<uint64_t>(node) << 8) | static_cast<uint8_t>(ch); }
    // Starts with the root, node 0. A node where no content ends holds kNone.
    std::vector<size_t> nodes_{kNone}; // token index per node
    std::unordered_map<uint64_t, size_t> edges_;
};

bool isWordCharacter(char32_t c) { return foundation::isLetter(c) || foundation::isDigit(c) || c == U'_'; }

// Looks up text views without making strings of them.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The largest valid id among the values of `object` (or the "id" fields of the objects in
// `list`), plus one; invalid entries are left to the strict reading that follows.
size_t idBound(const json* object, const json* list) {
    int64_t bound = 0;
    auto consider = [&](const json& value) {
        if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= std::numeric_limits<int32_t>::max()) {
            bound = std::max(bound, value.get<int64_t>() + 1);
        }
    };
    if (object && object->is_object()) {
        for (const auto& entry : *object) consider(entry);
    }
    if (list && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            if (auto id = entry.find("id"); id != entry.end()) consider(*id);
        }
    }
    return size_t(bound);
}

// Puts the first id in the upper 32 bits, so (1, 2) and (2, 1) get different keys. Going through
// uint32_t keeps a sign from spreading into the upper half.
uint64_t pairKey(int32_t a, int32_t b) { return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b); }

// One string per id, all in one piece of memory: tens of thousands of small strings otherwise
// cost an allocation (and a fresh page now and then) each.
class TokenStrings {
public:
    size_t size() const { return spans_.size(); }
    void resize(size_t count) { spans_.resize(count); }
    void reserveChars(size_t count) { chars_.reserve(count); }
    // The view points into chars_, so a later set() may invalidate it. An id without a text gives
    // an empty view.
    std::string_view operator[](size_t id) const { return std::string_view(chars_).substr(spans_[id].offset, spans_[id].length); }
    // Appends the text and points the id at it. Setting an id again leaves the old characters in
    // place, unused.
    void set(size_t id, std::string_view text) {
        if (chars_.size() + text.size() > std::numeric_limits<uint32_t>::max()) throw TokenizerError("tokenizer texts too long");
        spans_[id] = {uint32_t(chars_.size()), uint32_t(text.size())};
        chars_.append(text);
    }

private:
    struct Span {
        uint32_t offset = 0, length = 0;
    };
    std::string chars_;
    std::vector<Span> spans_;
};

// Text to id over the texts of a TokenStrings: an open-addressed table of ids.
class TextIndex {
public:
    static constexpr int32_t kNone = -1;

    // Keeps the table at most half full, so each probe meets an empty slot and ends. Room for 9
    // ids asks for 18 slots and gets 32.
    void reserve(size_t count) {
        if (count * 2 > slots_.size()) rehash(count * 2);
    }
    // Probes slot after slot from the hash until the text or an empty slot turns up. The table
    // holds ids only, so it needs the same TokenStrings the ids were inserted with.
    int32_t find(std::string_view text, const TokenStrings& texts) const {
        if (slots_.empty()) return kNone;
        for (size_t i = TextHash{}(text) & mask();; i = (i + 1) & mask()) {
            const int32_t id = slots_[i];
            if (id == kNone || texts[size_t(id)] == text) return id;
        }
    }
    // Adds the id under its text; false when the text has an id already.
    bool insert(int32_t id, const TokenStrings& texts) {
        // Comes before the hash is masked, because growing changes the mask and moves the ids.
        reserve(count_ + 1);
        const std::string_view text = texts[size_t(id)];
        size_t i = TextHash{}(text) & mask();
        for (; slots_[i] != kNone; i = (i + 1) & mask()) {
            if (texts[size_t(slots_[i])] == text) return false;
        }
        slots_[i] = id;
        ++count_;
        // rehash() reads the texts through this pointer, so the TokenStrings must stay at its
        // address while the index is in use.
        texts_ = &texts;
        return true;
    }

private:
    // Works as a remainder because the slot count is a power of two; it must not be used while the
    // table is empty.
    size_t mask() const { return slots_.size() - 1; }
    void rehash(size_t atLeast) {
        size_t size = 16;
        while (size < atLeast) size *= 2;
        std::vector<int32_t> old(size, kNone);
        // After the swap slots_ is the new, empty table and old holds the ids to place again.
        // Before the first insert there are none, so the unset texts_ is not touched.
        old.swap(slots_);
        for (int32_t id : old) {
            if (id == kNone) continue;
            size_t i = TextHash{}((*texts_)[size_t(id)]) & mask();
            while (slots_[i] != kNone) i = (i + 1) & mask();
            slots_[i] = id;
        }
    }

    std::vector<int32_t> slots_;
    size_t count_ = 0;
    const TokenStrings* texts_ = nullptr; // the texts the ids were added under, for rehashing
};

} // namespace

// build() and its read functions fill these fields once, in a fixed order; the encode functions
// are const and change nothing but the cache.
struct Tokenizer::Impl {
    fs::path source;

    // Id tables over 0..size-1; an id may be unused.
    TokenStrings tokenText;  // token text as written in the document
    // For vocabulary entries the byte-level text turned back into bytes, so U+0120 followed by hi
    // becomes a blank and hi; for added tokens the text as it is.
    TokenStrings tokenBytes; // what the id decodes to
    // 1 for each id that has a token. Ids may have gaps, so a lookup needs this besides the range
    // check.
    std::vector<uint8_t> present;
    std::vector<uint8_t> special;
    TextIndex ids; // vocabulary and added tokens, over tokenText
    size_t idLimit = 0; // ids index the tables above: twice the entries read so far, at most 2^22

    // The id of each single byte's token, the symbols mergeWord() starts from.
    std::array<int32_t, 256> byteIds{};
    struct Merge {
        int32_t rank;
        int32_t result;
    };
    // Keyed by pairKey(left, right). A lower rank is merged earlier, and result is the id of the
    // two texts joined.
    std::unordered_map<uint64_t, Merge> merges;
    bool ignoreMerges = false;
    bool addPrefixSpace = false;
    bool useRegex = true;

    std::vector<AddedToken> added;
    AddedTokenTrie addedTrie;

    // Ids that encode() puts before and after the text when special tokens are asked for.
    std::vector<int32_t> templatePrefix;
    std::vector<int32_t> templateSuffix;

    // Guards the cache, which const calls on several threads may fill at the same time.
    mutable std::mutex cacheLock;
    mutable std::unordered_map<std::string, std::vector<int32_t>> cache;

    void build(const std::optional<TokenizerDocument>& config, const TokenizerDocument& data);
    void readModel(const Fields& model);
    void readAddedTokens(const json& list);
    void readComponents(const Fields& root);
    void readTemplate(const Fields& processor);
    void setId(int32_t id, std::string_view text, bool isAdded);

    const TokenizerVocabulary* table = nullptr; // the vocabulary while building, when read apart from the tree

    void encodeSegment(std::string_view text, std::vector<TokenId>& out) const;
    void encodeWord(std::string_view word, std::vector<TokenId>& out) const;
    std::vector<int32_t> mergeWord(std::string_view word) const;
};

// Gives an id its text and bytes. The caller must have set idLimit first; the index by text is the
// caller's job too.
void Tokenizer::Impl::setId(int32_t id, std::string_view text, bool isAdded) {
    if (static_cast<size_t>(id) >= idLimit) {
        fail(source, "inconsistent vocabulary: id " + std::to_string(id) + " of \"" + std::string(text) + "\" is beyond the " +
                         std::to_string(idLimit) + " ids its entries allow");
    }
    // The four tables grow together, because one range check on present stands for all of them.
    if (static_cast<size_t>(id) >= tokenText.size()) {
        size_t size = static_cast<size_t>(id) + 1;
        tokenText.resize(size);
        tokenBytes.resize(size);
        present.resize(size, 0);
        special.resize(size, 0);
    }
    // The same id with the same text is accepted again without change; with another text the file
    // contradicts itself.
    if (present[static_cast<size_t>(id)]) {
        if (tokenText[static_cast<size_t>(id)] == text) return;
        fail(source, "inconsistent vocabulary: id " + std::to_string(id) + " is given to both \"" +
                         std::string(tokenText[static_cast<size_t>(id)]) + "\" and \"" + std::string(text) + "\"");
    }
    present[static_cast<size_t>(id)] = 1;
    tokenText.set(static_cast<size_t>(id), text);
    tokenBytes.set(static_cast<size_t>(id), isAdded ? std::string(text) : bytesOfByteLevelText(text));
}

// Reads the model first, then the added tokens, then the other components, because each step looks
// up ids that the earlier ones entered.
void Tokenizer::Impl::build(const std::optional<TokenizerDocument>& config, const TokenizerDocument& data) {
    source = data.path;
    if (config) {
        if (!config->json) fail(config->path, "no document");
        Fields fields(config->path, *config->json, "");
        // Only the field's type is checked; its value has no influence on the build.
        if (const json* cls = fields.optional("tokenizer_class"); cls && !cls->is_string()) {
            fail(config->path, "field \"tokenizer_class\" is not a string");
        }
    }
    if (!data.json) fail(source, "no document");
    // Null when the document carries its vocabulary in the tree. The pointer is borrowed from data
    // and cleared at the end, so the finished tokenizer does not refer to it.
    table = data.vocabulary.get();
    Fields root(source, *data.json, "");
    // The id tables at their final size up front: growing them id by id moved every string again.
    {
        const json* model = root.optional("model");
        const json* vocab = !table && model && model->is_object() && model->contains("vocab") ? &(*model)["vocab"] : nullptr;
        const json* added = root.optional("added_tokens");
        // Never beyond what setId accepts, so a hostile id cannot size the tables.
        const size_t vocabEntries = table ? table->ids.size() : vocab && vocab->is_object() ? vocab->size() : 0;
        const size_t entries = vocabEntries + (added && added->is_array() ? added->size() : 0);
        const size_t bound = std::max(idBound(vocab, added), table ? size_t(table->bound) : 0);
        // With 3 entries and a highest id of 2 the size is min(3, 6, 4194304) = 3. A single id of
        // a billion among 3 entries gives 6, and setId() then refuses that id.
        const size_t size = std::min({bound, 2 * entries, size_t(1) << 22});
        tokenText.resize(size);
        tokenBytes.resize(size);
        // A token's bytes are never longer than its text.
        tokenText.reserveChars(table ? table->text.size() : 0);
        tokenBytes.reserveChars(table ? table->text.size() : 0);
        present.resize(size, 0);
        special.resize(size, 0);
        ids.reserve(size);
    }
    readModel(Fields(source, root.required("model"), "model"));
    readAddedTokens(root.required("added_tokens"));
    readComponents(root);
    table = nullptr;
}

// Checks the model's settings, then enters the vocabulary, the byte ids and the merges in that
// order, since the last two are found by looking up the vocabulary.
void Tokenizer::Impl::readModel(const Fields& model) {
    std::string type = model.string("type");
    if (type != "BPE") fail(source, "model type \"" + type + "\" is not supported (only \"BPE\")");
    // A missing, null or zero dropout is accepted, because merging here has no random part.
    if (const json* dropout = model.optional("dropout");
        dropout && !(dropout->is_number() && dropout->get<double>() == 0.0)) {
        fail(source, "BPE dropout is not supported");
    }
    for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        // Missing, null and empty mean the same here: no affix. Other values would change which
        // texts the merges produce.
        if (const json* affix = model.optional(key); affix && !(affix->is_string() && affix->get<std::string>().empty())) {
            fail(source, "field \"model." + std::string(key) + "\" is not supported");
        }
    }
    if (model.flag("byte_fallback", false)) fail(source, "field \"model.byte_fallback\" is not supported");
    ignoreMerges = model.flag("ignore_merges", false);

    if (table) {
        // Checked as the tree's entries are; a repeated text fails here, and the tree has the last word.
        if (table->ids.empty()) fail(source, "inconsistent vocabulary: \"model.vocab\" is empty");
        // Leaves room for as many unused ids as used ones while bounding the memory: 1000 entries
        // allow the ids 0 to 1999.
        idLimit = std::min<size_t>(size_t(1) << 22, 2 * table->ids.size());
        uint32_t begin = 0;
        for (size_t i = 0; i < table->ids.size(); ++i) {
            // The text runs from the previous entry's end to this one's.
            const std::string_view text = std::string_view(table->text).substr(begin, table->ends[i] - begin);
            begin = table->ends[i];
            setId(table->ids[i], text, false);
            if (!ids.insert(table->ids[i], tokenText)) fail(source, "a vocabulary text is given twice");
        }
    } else {
        const json& vocab = model.required("vocab");
        if (!vocab.is_object()) fail(source, "field \"model.vocab\" is not an object");
        if (vocab.empty()) fail(source, "inconsistent vocabulary: \"model.vocab\" is empty");
        idLimit = std::min<size_t>(size_t(1) << 22, 2 * vocab.size());
        for (const auto& [text, value] : vocab.items()) {
            const int32_t id = model.checkedId(value, "model.vocab[\"" + text + "\"]");
            setId(id, text, false);
            // The result is not needed: keys of a JSON object in the tree are unique, so no text
            // comes twice.
            ids.insert(id, tokenText);
        }
    }

    const auto& alphabet = byteLevelAlphabet();
    // Requires a token for each of the 256 byte values. mergeWord() therefore has a start symbol
    // for any input, even invalid UTF-8.
    for (size_t b = 0; b < 256; ++b) {
        std::string symbol = foundation::utf8(alphabet[b]);
        const int32_t id = ids.find(symbol, tokenText);
        if (id == TextIndex::kNone) {
            fail(source, "inconsistent vocabulary: no token for byte " + std::to_string(b) + " (\"" + symbol + "\")");
        }
        byteIds[b] = id;
    }

    // Only checked for consistency. Encoding does not use it, as there is no byte without a token.
    if (const json* unk = model.optional("unk_token")) {
        if (!unk->is_string() || ids.find(unk->get_ref<const std::string&>(), tokenText) == TextIndex::kNone) {
            fail(source, "inconsistent vocabulary: \"model.unk_token\" is not in the vocabulary");
        }
    }

    const json& list = model.required("merges");
    if (!list.is_array()) fail(source, "field \"model.merges\" is not an array");
    merges.reserve(list.size());
    // The position in the list is the rank. A repeated pair adds nothing but still uses up its
    // number.
    int32_t rank = 0;
    std::string joined;
    for (const json& entry : list) {
        std::string_view left, right;
        if (entry.is_string()) {
            const std::string_view text = entry.get_ref<const std::string&>();
            size_t blank = text.find(' ');
            // Exactly one blank, with text on both sides: "a b" passes, while "ab", " b", "a " and
            // "a b c" fail.
            if (blank == std::string::npos || blank == 0 || blank + 1 >= text.size() ||
                text.find(' ', blank + 1) != std::string::npos) {
                fail(source, "merge " + std::to_string(rank) + " (\"" + std::string(text) + "\") is not two tokens");
            }
            left = text.substr(0, blank);
            right = text.substr(blank + 1);
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
            left = entry[0].get_ref<const std::string&>();
            right = entry[1].get_ref<const std::string&>();
        } else {
            fail(source, "merge " + std::to_string(rank) + " is neither \"a b\" nor [\"a\", \"b\"]");
        }
        joined.assign(left).append(right);
        // The joined text must be a token as well, since its id replaces the pair in mergeWord().
        const int32_t a = ids.find(left, tokenText), b = ids.find(right, tokenText), merged = ids.find(joined, tokenText);
        if (a == TextIndex::kNone || b == TextIndex::kNone || merged == TextIndex::kNone) {
            fail(source, "inconsistent vocabulary: merge " + std::to_string(rank) + " (\"" + std::string(left) + "\", \"" +
                             std::string(right) + "\") uses a token that is not in the vocabulary");
        }
        merges.emplace(pairKey(a, b), Merge{rank, merged}); // the first rank wins
        ++rank;
    }
}

void Tokenizer::Impl::readAddedTokens(const json& list) {
    if (!list.is_array()) fail(source, "field \"added_tokens\" is not an array");
    // Raises the limit left by readModel(): 1000 vocabulary entries and 10 added tokens allow ids
    // below 2020.
    idLimit = std::min<size_t>(size_t(1) << 22, idLimit + 2 * list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        Fields token(source, list[i], "added_tokens[" + std::to_string(i) + "]");
        AddedToken a;
        a.id = token.id("id");
        a.content = token.string("content");
        if (a.content.empty()) fail(source, "field \"" + token.name("content") + "\" is empty");
        a.special = token.flag("special", false);
        a.singleWord = token.flag("single_word", false);
        a.lstrip = token.flag("lstrip", false);
        a.rstrip = token.flag("rstrip", false);
        // One text must not have two ids, or encoding would depend on which table was asked.
        if (const int32_t known = ids.find(a.content, tokenText); known != TextIndex::kNone && known != a.id) {
            fail(source, "inconsistent vocabulary: added token \"" + a.content + "\" has id " + std::to_string(a.id) +
                             " but the vocabulary gives it " + std::to_string(known));
        }
        // An added token may repeat a vocabulary entry with the same id and text. If the id
        // belongs to another text, setId() reports it.
        bool inVocabulary = static_cast<size_t>(a.id) < present.size() && present[static_cast<size_t>(a.id)] &&
                            tokenText[static_cast<size_t>(a.id)] == a.content;
        if (!inVocabulary) setId(a.id, a.content, true);
        // Needed for a token that came from the vocabulary, whose bytes were decoded through the
        // byte-level alphabet. For a new one it sets the same text again.
        tokenBytes.set(static_cast<size_t>(a.id), a.content); // added tokens read as they are written
        ids.insert(a.id, tokenText);
        special[static_cast<size_t>(a.id)] = a.special ? 1 : 0;
        // The trie stores the index in added, so the insert has to come right before the push_back
        // that creates that entry.
        addedTrie.insert(a.content, added.size());
        added.push_back(std::move(a));
    }
}

// Refuses a normalizer and component types that are not carried out here, since passing over them
// would give other ids without a word.
void Tokenizer::Impl::readComponents(const Fields& root) {
    if (const json* normalizer = root.optional("normalizer")) {
        Fields n(source, *normalizer, "normalizer");
        // Reached for a normalizer of whatever type; only a missing or null one is accepted.
        fail(source, "normalizer \"" + n.string("type") + "\" is not supported");
    }

    const json* pre = root.optional("pre_tokenizer");
    if (!pre) fail(source, "missing field \"pre_tokenizer\" (a ByteLevel pre-tokenizer is required)");
    Fields preTokenizer(source, *pre, "pre_tokenizer");
    if (std::string type = preTokenizer.string("type"); type != "ByteLevel") {
        fail(source, "pre-tokenizer \"" + type + "\" is not supported (only \"ByteLevel\")");
    }
    addPrefixSpace = preTokenizer.flag("add_prefix_space", false);
    useRegex = preTokenizer.flag("use_regex", true);

    const json* decoder = root.optional("decoder");
    if (!decoder) fail(source, "missing field \"decoder\" (a ByteLevel decoder is required)");
    if (std::string type = Fields(source, *decoder, "decoder").string("type"); type != "ByteLevel") {
        fail(source, "decoder \"" + type + "\" is not supported (only \"ByteLevel\")");
    }

    if (const json* post = root.optional("post_processor")) {
        Fields processor(source, *post, "post_processor");
        std::string type = processor.string("type");
        if (type == "TemplateProcessing") {
            // A ByteLevel post-processor is accepted as well but adds no ids.
            readTemplate(processor);
        } else if (type != "ByteLevel") {
            fail(source, "post-processor \"" + type + "\" is not supported");
        }
    }
}

// Reads the template for a single text into the ids before and after it. The pieces BOS, A, EOS
// put BOS into templatePrefix and EOS into templateSuffix.
void Tokenizer::Impl::readTemplate(const Fields& processor) {
    const json& single = processor.required("single");
    if (!single.is_array()) fail(source, "field \"post_processor.single\" is not an array");
    const json* specials = processor.optional("special_tokens");
    bool sequenceSeen = false;
    for (const json& piece : single) {
        // A piece is an object with exactly one field, whose key names its kind.
        if (!piece.is_object() || piece.size() != 1) fail(source, "post_processor.single holds an invalid piece");
        auto entry = piece.begin();
        const std::string& kind = entry.key();
        const json& body = entry.value();
        Fields fields(source, body, "post_processor.single." + kind);
        if (kind == "Sequence") {
            if (fields.string("id") != "A" || sequenceSeen) fail(source, "post_processor.single must hold sequence A once");
            sequenceSeen = true;
        } else if (kind == "SpecialToken") {
            std::string name = fields.string("id");
            std::vector<int32_t> tokenIds;
            // An entry in special_tokens goes first because it may list several ids for one name;
            // without one the name is looked up as a token text.
            if (specials && specials->contains(name)) {
                Fields entry(source, (*specials)[name], "post_processor.special_tokens." + name);
                const json& list = entry.required("ids");
                if (!list.is_array()) fail(source, "field \"" + entry.name("ids") + "\" is not an array");
                for (const json& value : list) tokenIds.push_back(entry.checkedId(value, entry.name("ids")));
            } else {
                const int32_t id = ids.find(name, tokenText);
                if (id == TextIndex::kNone) fail(source, "post-processor token \"" + name + "\" is not in the vocabulary");
                tokenIds.push_back(id);
            }
            // encode() adds these ids without a check, so each must belong to a token here.
            for (int32_t id : tokenIds) {
                if (static_cast<size_t>(id) >= present.size() || !present[static_cast<size_t>(id)]) {
                    fail(source, "post-processor token \"" + name + "\" has an id outside the vocabulary");
                }
            }
            // Until sequence A has been seen, tokens belong in front of the text.
            auto& target = sequenceSeen ? templateSuffix : templatePrefix;
            target.insert(target.end(), tokenIds.begin(), tokenIds.end());
        } else {
            fail(source, "post_processor.single holds an unknown piece \"" + kind + "\"");
        }
    }
    // Without the sequence all tokens would count as a prefix and the text would have no place.
    if (!sequenceSeen) fail(source, "post_processor.single must hold sequence A once");
}

// Merges over a linked list of byte positions, with a queue of possible pairs. Take abab with the
// merges a+b at rank 0 and ab+ab at rank 5: positions 0 and 2 each become ab, the second merge
// then queues the pair ab+ab at position 0, and one id is left.
std::vector<int32_t> Tokenizer::Impl::mergeWord(std::string_view word) const {
    const size_t n = word.size();
    std::vector<int32_t> symbol(n);
    std::vector<int32_t> prev(n), next(n);
    for (size_t i = 0; i < n; ++i) {
        // Each byte starts as its own symbol; -1 in prev and next marks the ends of the word.
        symbol[i] = byteIds[static_cast<uint8_t>(word[i])];
        prev[i] = static_cast<int32_t>(i) - 1;
        next[i] = i + 1 < n ? static_cast<int32_t>(i + 1) : -1;
    }
    struct Candidate {
        int32_t rank;
        int32_t position;
        int32_t left, right;
        // With std::greater the queue gives the lowest rank first and, among equal ranks, the
        // leftmost position.
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : position > o.position; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair that starts at this position if a merge exists. It accepts -1 and the last
    // position, so callers need not check for neighbours.
    auto consider = [&](int32_t position) {
        if (position < 0 || next[static_cast<size_t>(position)] < 0) return;
        int32_t left = symbol[static_cast<size_t>(position)];
        int32_t right = symbol[static_cast<size_t>(next[static_cast<size_t>(position)])];
        auto it = merges.find(pairKey(left, right));
        if (it != merges.end()) queue.push({it->second.rank, position, left, right});
    };
    for (size_t i = 0; i + 1 < n; ++i) consider(static_cast<int32_t>(i));
    std::vector<uint8_t> alive(n, 1);
    while (!queue.empty()) {
        Candidate c = queue.top();
        queue.pop();
        auto p = static_cast<size_t>(c.position);
        // Merges do not remove queued pairs they made obsolete. An entry is skipped when its
        // position was absorbed, has no right neighbour any more, or the symbols differ from those
        // seen when it was queued.
        if (!alive[p] || next[p] < 0 || symbol[p] != c.left || symbol[static_cast<size_t>(next[p])] != c.right) continue;
        auto q = static_cast<size_t>(next[p]);
        // The lookup succeeds because only pairs found in merges are queued.
        symbol[p] = merges.at(pairKey(c.left, c.right)).result;
        // The left position takes over the merged symbol and the right one leaves the list.
        alive[q] = 0;
        next[p] = next[q];
        if (next[p] >= 0) prev[static_cast<size_t>(next[p])] = c.position;
        // Just two pairs are new after a merge: the one with the left neighbour and the one with
        // the right.
        consider(prev[p]);
        consider(c.position);
    }
    std::vector<int32_t> out;
    // Position 0 is not absorbed by a merge, because it is no position's right neighbour, so the
    // walk from there visits all remaining symbols in order.
    for (int32_t i = n ? 0 : -1; i >= 0; i = next[static_cast<size_t>(i)]) out.push_back(symbol[static_cast<size_t>(i)]);
    return out;
}

void Tokenizer::Impl::encodeWord(std::string_view word, std::vector<TokenId>& out) const {
    if (word.empty()) return;
    // Takes the word whole when the vocabulary has it; otherwise it is merged as usual.
    if (ignoreMerges) {
        if (const int32_t id = ids.find(byteLevelText(word), tokenText); id != TextIndex::kNone) {
            out.push_back(id);
            return;
        }
    }
    constexpr size_t kCachedWordLength = 64;
    constexpr size_t kCacheCapacity = 16384;
    // Longer words are merged anew each time. Together with the entry limit this bounds the memory
    // the cache can take.
    const bool cacheable = word.size() <= kCachedWordLength;
    std::string key;
    if (cacheable) {
        key.assign(word);
        // The lock is released before mergeWord() runs. Two threads may then work out the same
        // word; both get the same ids, and emplace keeps the first.
        std::lock_guard lock(cacheLock);
        if (auto it = cache.find(key); it != cache.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    std::vector<int32_t> merged = mergeWord(word);
    out.insert(out.end(), merged.begin(), merged.end());
    if (cacheable) {
        std::lock_guard lock(cacheLock);
        // A full cache is emptied as a whole, not entry by entry.
        if (cache.size() >= kCacheCapacity) cache.clear();
        // The move must come after the ids were copied to out, as it leaves merged without them.
        cache.emplace(std::move(key), std::move(merged));
    }
}

void Tokenizer::Impl::encodeSegment(std::string_view text, std::vector<TokenId>& out) const {
    if (text.empty()) return;
    // Declared outside the branch because text becomes a view into it and is used until the end of
    // the function.
    std::string prefixed;
    // Applies to each stretch between added tokens, not only to the start of the whole text.
    if (addPrefixSpace && text.front() != ' ') {
        prefixed = " ";
        prefixed += text;
        text = prefixed;
    }
    // Without the split the whole stretch is one word, so merges may cross blanks.
    if (!useRegex) {
        encodeWord(text, out);
        return;
    }
    for (std::string_view word : splitWords(text)) encodeWord(word, out);
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Tokenizer::~Tokenizer() = default;

std::optional<TokenizerDocument> readTokenizerConfig(const fs::path& folder) {
    fs::path file = folder / kTokenizerConfigFile;
    std::error_code ec;
    // The config file is optional. With the error_code overload a path that cannot be examined
    // counts as missing and does not throw.
    if (!fs::exists(file, ec)) return std::nullopt;
    TokenizerDocument document = readDocument(file);
    if (!document.json->is_object()) fail(file, "the document is not an object");
    return document;
}

TokenizerDocument readTokenizerData(const fs::path& folder) {
    fs::path file = folder / kTokenizerDataFile;
    std::error_code ec;
    // Unlike the config this file is required, so its absence is an error.
    if (!fs::exists(file, ec)) throw TokenizerError("Tokenizer file " + file.string() + " does not exist");
    return readDataDocument(file);
}

// Tries the flat table first and falls back to the tree; an error the caller sees for a document
// with a table comes from the second attempt.
std::shared_ptr<const Tokenizer> Tokenizer::build(const std::optional<TokenizerDocument>& config,
                                                  const TokenizerDocument& data) {
    auto impl = std::make_unique<Impl>();
    if (data.vocabulary) {
        if (data.vocabulary->exact) {
            try {
                impl->build(config, data);
                return std::shared_ptr<const Tokenizer>(new Tokenizer(std::move(impl)));
            } catch (const TokenizerError&) {
            }
        }
        // A document the table does not hold as the tree would, or one that fails: built from its
        // whole tree, so that it is refused exactly as before.
        impl = std::make_unique<Impl>();
        impl->build(config, parseDocument(data.path, data.vocabulary->document));
    } else {
        impl->build(config, data);
    }
    return std::shared_ptr<const Tokenizer>(new Tokenizer(std::move(impl)));
}

std::shared_ptr<const Tokenizer> Tokenizer::fromFolder(const fs::path& folder) {
    // Read before the data file, so a broken config is reported first.
    auto config = readTokenizerConfig(folder);
    return build(config, readTokenizerData(folder));
}

std::vector<TokenId> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    const Impl& m = *impl_;
    std::vector<TokenId> out;
    // Room for about one token per three bytes; a wrong guess costs only a reallocation.
    out.reserve(text.size() / 3 + m.templatePrefix.size() + m.templateSuffix.size() + 1);
    if (addSpecialTokens) out.insert(out.end(), m.templatePrefix.begin(), m.templatePrefix.end());

    // Added tokens written in the text are cut out first; the stretches between them are encoded.
    size_t segmentStart = 0, i = 0;
    while (i < text.size()) {
        if (!m.addedTrie.startsAny(text[i])) {
            ++i;
            continue;
        }
        auto [index, length] = m.addedTrie.longestMatch(text, i);
        // The first byte fits some added token, but no complete one starts here.
        if (index == AddedTokenTrie::kNone) {
            ++i;
            continue;
        }
        const AddedToken& token = m.added[index];
        size_t matchStart = i, matchEnd = i + length;
        if (token.singleWord) {
            auto before = matchStart > 0 ? foundation::codePoints(text.substr(0, matchStart)) : std::u32string();
            // A UTF-8 character has at most four bytes, so these hold the next one whole. Whatever
            // is cut off behind it does not matter, as only the front is looked at.
            auto after = foundation::codePoints(text.substr(matchEnd, 4));
            if ((!before.empty() && isWordCharacter(before.back())) || (!after.empty() && isWordCharacter(after.front()))) {
                // The refused text stays in the current stretch and is encoded as ordinary text.
                ++i;
                continue;
            }
        }
        // Stops at segmentStart, so it cannot reach back into the token before. The blanks it
        // covers fall out of the stretch and yield no ids of their own.
        if (token.lstrip) {
            while (matchStart > segmentStart && std::isspace(static_cast<unsigned char>(text[matchStart - 1]))) --matchStart;
        }
        if (token.rstrip) {
            while (matchEnd < text.size() && std::isspace(static_cast<unsigned char>(text[matchEnd]))) ++matchEnd;
        }
        m.encodeSegment(text.substr(segmentStart, matchStart - segmentStart), out);
        out.push_back(token.id);
        // The search goes on behind the match, including white space taken by rstrip, so matches
        // do not overlap.
        segmentStart = i = matchEnd;
    }
    // Encodes what follows the last added token, or the whole text when there was none.
    m.encodeSegment(text.substr(segmentStart), out);

    if (addSpecialTokens) out.insert(out.end(), m.templateSuffix.begin(), m.templateSuffix.end());
    return out;
}

// Collects the bytes of all tokens before checking them as UTF-8, because one character may be
// spread over several tokens: the bytes C3 A9 of an accented e can come from two ids.
std::string Tokenizer::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
    const Impl& m = *impl_;
    std::string bytes;
    for (TokenId id : ids) {
        // Negative, too large and unused ids are skipped without an error.
        if (id < 0 || static_cast<uint64_t>(id) >= m.present.size() || !m.present[static_cast<size_t>(id)]) continue;
        if (skipSpecialTokens && m.special[static_cast<size_t>(id)]) continue;
        bytes += m.tokenBytes[static_cast<size_t>(id)];
    }
    return foundation::validUtf8(bytes);
}

// Expects the text as the tokenizer file writes it, with U+0120 for a leading blank in vocabulary
// entries.
std::optional<TokenId> Tokenizer::tokenToId(std::string_view token) const {
    const int32_t id = impl_->ids.find(token, impl_->tokenText);
    if (id == TextIndex::kNone) return std::nullopt;
    return id;
}

// Gives the text as written in the file, not the decoded bytes; decode() serves for those.
std::optional<std::string> Tokenizer::idToToken(TokenId id) const {
    const Impl& m = *impl_;
    if (id < 0 || static_cast<uint64_t>(id) >= m.present.size() || !m.present[static_cast<size_t>(id)]) return std::nullopt;
    return std::string(m.tokenText[static_cast<size_t>(id)]);
}

bool Tokenizer::isSpecial(TokenId id) const {
    const Impl& m = *impl_;
    return id >= 0 && static_cast<uint64_t>(id) < m.special.size() && m.special[static_cast<size_t>(id)];
}

// Counts the id slots including unused ones, so it can exceed the number of tokens.
size_t Tokenizer::vocabularySize() const { return impl_->present.size(); }

const fs::path& Tokenizer::source() const { return impl_->source; }

} // namespace platform::tokenizers
