// Streams a media file through file transcription's sample source and window cutter and prints each
// window as a JSON line; with a model folder, transcribes the windows with the local decoder and
// prints each window's rows and the run's outcome instead.
#include "Murmelo/Files/FileTranscriber.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Live/AsyncLock.h"
#include "MurmeloCore/Files/WindowCutter.h"
#include "Ondrel/Pipeline/Ondrel.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

using namespace murmelo;

namespace {

nlohmann::json windowJson(const AudioWindow& w) {
    return {{"start", w.startSec()}, {"end", w.endSec()}, {"offset", w.offset}, {"samples", w.samples.size()},
            {"rms", FileAudio::rms(w.samples)}, {"silent", FileAudio::isSilent(w.samples, 30)}};
}

nlohmann::json outcomeJson(const FileTranscriber::Outcome& outcome) {
    return std::visit(
        [](const auto& o) -> nlohmann::json {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, FileTranscriber::Finished>) return {{"outcome", "finished"}, {"rows", o.rows}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Paused>) return {{"outcome", "paused"}, {"at", o.at / 16000.0}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Cancelled>) return {{"outcome", "cancelled"}, {"at", o.at / 16000.0}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Failed>)
                return {{"outcome", "failed"}, {"at", o.at / 16000.0}, {"message", o.message}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Stopped>)
                return {{"outcome", "stopped"}, {"at", o.at / 16000.0}, {"error", o.error.rawValue()}};
            else return {{"outcome", "reader-failed"}, {"at", o.at / 16000.0}, {"message", o.message}};
        },
        outcome);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Prints a file's transcription windows, or with --model its rows, as JSON lines"};
    std::string path, model;
    double fromSec = 0;
    std::vector<std::string> languages;
    bool cloudWindows = false;
    app.add_option("file", path, "The audio or video file")->required();
    app.add_option("--from", fromSec, "Start at this second (a saved position)");
    app.add_option("--model", model, "A model folder: transcribe the windows with it");
    app.add_option("--language", languages, "A language code the user chose (repeatable; default en)");
    app.add_flag("--cloud-windows", cloudWindows, "Cut windows as for cloud decoding (120 s from 90 s)");
    CLI11_PARSE(app, argc, argv);

    const int64_t from = FileAudio::samplePosition(fromSec);
    const auto windowSec = cloudWindows ? FileTranscriber::cloudWindows() : FileTranscriber::localWindows();
    try {
        if (model.empty()) {
            auto source = MediaSampleSource::open(path, from);
            WindowCutter cutter(from, windowSec.max, windowSec.cutFrom);
            auto print = [](const AudioWindow& w) { std::cout << nlohmann::json{{"window", windowJson(w)}}.dump() << "\n"; };
            while (auto block = source->next()) {
                for (const auto& w : cutter.append(*block)) print(w);
            }
            if (auto last = cutter.flush()) print(*last);
            return 0;
        }

        ondrel::OndrelConfig config;
        config.modelFolder = model;
        config.tokenizerFolder = std::filesystem::path(model);
        config.download = false;
        std::shared_ptr<ondrel::Ondrel> pipeline = ondrel::Ondrel::create(config);
        AsyncLock decodes;
        auto decoder = std::make_shared<LocalFileDecoder>(
            LocalFileDecoder::Options{.load = [&] { return pipeline; }, .decodes = &decodes});
        FileTranscriber transcriber(
            from, languages, [&](int64_t at) { return MediaSampleSource::open(path, at); }, decoder, windowSec,
            !cloudWindows, [](std::string_view line) { std::cerr << line << "\n"; });
        transcriber.onWindow = [](const std::vector<Row>& rows, int64_t done, bool decoded) {
            nlohmann::json out = {{"done", double(done) / 16000}, {"decoded", decoded}, {"rows", nlohmann::json::array()}};
            for (const auto& row : rows) out["rows"].push_back(row.json());
            std::cout << out.dump() << "\n" << std::flush;
        };
        const auto outcome = transcriber.run();
        std::cout << outcomeJson(outcome).dump() << "\n";
        return std::holds_alternative<FileTranscriber::Finished>(outcome) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "murmelo-files: " << e.what() << "\n";
        return 1;
    }
}
