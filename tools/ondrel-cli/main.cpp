// Runs the whole speech engine on one audio file and prints the result.
//
//   ondrel-cli transcribe FILE --model DIR [--json|--srt|--vtt] [--language xx] [--output FILE]
//                                          [--keep-special-tokens] [--verbose]
//
// The model folder holds the stage folders and "tokenizer.json"; nothing is downloaded.
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Pipeline/ResultWriter.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The parser writes straight into these fields. A language that was not given stays empty, which
// is different from an empty code and is what turns detection on.
struct Request {
    std::string file, model, output;
    std::optional<std::string> language;
    bool json = false, srt = false, vtt = false, keepSpecialTokens = false, verbose = false;
};

// The parser lets at most one format flag through, so the order of the tests does not matter; with
// none, the plain text is given. JSON and plain text get a final newline here, while subtitles are
// passed on as the writers made them.
std::string render(const Request& request, const ondrel::TranscriptionResult& result) {
    // The writers' folder is not used: render gives the text a written file would hold.
    if (request.json) return ondrel::WriteJSON("").render(result) + "\n";
    if (request.srt) return ondrel::WriteSRT("").render(result);
    if (request.vtt) return ondrel::WriteVTT("").render(result);
    return result.text.get() + "\n";
}

// Returns 0 only when a result was made and its text was written out; errors thrown by the engine
// are left to main.
int transcribe(const Request& request) {
    ondrel::OndrelConfig config;
    config.modelFolder = request.model;
    config.tokenizerFolder = std::filesystem::path(request.model);
    config.download = false;
    config.load = true;
    config.verbose = request.verbose;
    config.logLevel = quarnel::Logging::LogLevel::info;
    auto engine = ondrel::Ondrel::create(config);

    ondrel::DecodingOptions options;
    options.language = request.language;
    // Language and detection are set as a pair: with "--language de" the language is de and
    // detection is off, without it the language is empty and detection is on.
    options.detectLanguage = !request.language.has_value();
    // Segment texts otherwise carry "<|startoftranscript|><|en|>..." into subtitles.
    options.skipSpecialTokens = !request.keepSpecialTokens;
    auto result = engine->transcribeResult(request.file, options);
    if (!result) {
        std::cerr << "ondrel-cli: no result\n";
        return 1;
    }
    const std::string text = render(request, *result);
    if (request.output.empty()) {
        std::cout << text << std::flush;
        // The flush pushes the text out first, so a write that fails, for example on a full disk,
        // shows in the stream's state and in the exit status.
        return std::cout ? 0 : 1;
    }
    // Opened only after the text is ready, so a failed transcription leaves an existing file as it
    // was. Binary mode keeps the line ends unchanged.
    std::ofstream out(request.output, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because buffered text may reach the disk only now. The one test then
    // covers failures to open, write and close.
    out.close();
    if (!out) {
        std::cerr << "ondrel-cli: cannot write " << request.output << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Runs the whole speech engine on one audio or video file.", "ondrel-cli");
    app.require_subcommand(1);
    // The options below keep references to its fields, so it must stay alive until parsing is
    // over.
    Request request;
    auto* command = app.add_subcommand("transcribe", "Transcribes FILE and prints the text, JSON or subtitles");
    // The file and the model folder are checked while parsing, so a wrong path is reported before
    // the engine starts loading.
    command->add_option("FILE", request.file, "The audio or video file")->required()->check(CLI::ExistingFile);
    command->add_option("--model", request.model, "The model folder (stage folders and tokenizer.json)")
        ->required()
        ->check(CLI::ExistingDirectory);
    auto* json = command->add_flag("--json", request.json, "The whole result as JSON");
    auto* srt = command->add_flag("--srt", request.srt, "SubRip subtitles");
    auto* vtt = command->add_flag("--vtt", request.vtt, "WebVTT subtitles");
    // Three formats make three pairs, and these two lines cover them: JSON with each subtitle
    // format, then SRT with VTT.
    json->excludes(srt)->excludes(vtt);
    srt->excludes(vtt);
    command->add_option("--language", request.language, "The spoken language's code (\"en\"); detected when not given");
    command->add_option("--output", request.output, "Write the result to this file instead of standard output")
        ->type_name("FILE");
    command->add_flag("--keep-special-tokens", request.keepSpecialTokens,
                      "Keep special tokens (\"<|en|>\", timestamps) in segment texts");
    command->add_flag("--verbose", request.verbose, "Log the engine's steps");
    // Returns from main by itself for --help and for bad arguments, so the code below sees a
    // complete request.
    CLI11_PARSE(app, argc, argv);

    try {
        return transcribe(request);
    } catch (const std::exception& error) {
        std::cerr << "ondrel-cli: " << error.what() << "\n";
        return 1;
    }
}
