// Runs the whole speech engine on one audio file and prints the result.
//
//   ondrel-cli transcribe FILE --model DIR [--json|--srt|--vtt] [--language xx] [--verbose]
//
// The model folder holds the four stage folders and "tokenizer.json"; nothing is downloaded.
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Pipeline/ResultWriter.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

int usage() {
    std::cerr << "usage: ondrel-cli transcribe FILE --model DIR [--json|--srt|--vtt] [--language xx] [--verbose]\n";
    return 2;
}

// The writers write files; the command prints, so they write into a private temporary folder.
std::string render(ondrel::ResultWriting& writer, const ondrel::TranscriptionResult& result) {
    const auto outcome = writer.write(result, "result");
    if (const auto* error = std::get_if<ondrel::ResultWriterError>(&outcome)) throw std::runtime_error(error->message);
    std::string url = std::get<std::string>(outcome);
    const std::string scheme = "file://";
    if (url.rfind(scheme, 0) == 0) url = url.substr(scheme.size());
    std::ifstream in(url, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(url);
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "transcribe") return usage();
    const std::string file = argv[2];
    std::string model, format = "text";
    std::optional<std::string> language;
    bool verbose = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--model" && i + 1 < argc) {
            model = argv[++i];
        } else if (option == "--language" && i + 1 < argc) {
            language = argv[++i];
        } else if (option == "--json" || option == "--srt" || option == "--vtt") {
            format = option.substr(2);
        } else if (option == "--verbose") {
            verbose = true;
        } else {
            return usage();
        }
    }
    if (model.empty()) return usage();

    try {
        ondrel::OndrelConfig config;
        config.modelFolder = model;
        config.tokenizerFolder = std::filesystem::path(model);
        config.download = false;
        config.load = true;
        config.verbose = verbose;
        config.logLevel = quarnel::Logging::LogLevel::info;
        auto engine = ondrel::Ondrel::create(config);

        ondrel::DecodingOptions options;
        options.language = language;
        options.detectLanguage = !language.has_value();
        auto result = engine->transcribeResult(file, options);
        if (!result) {
            std::cerr << "no result\n";
            return 1;
        }
        if (format == "text") {
            std::cout << result->text.get() << "\n";
            return 0;
        }
        char pattern[] = "/tmp/ondrel-cli-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        if (!folder) throw std::runtime_error("mkdtemp failed");
        std::string output;
        if (format == "json") {
            ondrel::WriteJSON writer(folder);
            output = render(writer, *result);
        } else if (format == "srt") {
            ondrel::WriteSRT writer(folder);
            output = render(writer, *result);
        } else {
            ondrel::WriteVTT writer(folder);
            output = render(writer, *result);
        }
        std::filesystem::remove_all(folder);
        std::cout << output;
        if (!output.empty() && output.back() != '\n') std::cout << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "ondrel-cli: " << error.what() << "\n";
        return 1;
    }
}
