#pragma once
// The model host's downloader: no hub holds models in our format, so it fetches the public Whisper
// checkpoint of the variant's size from the model hub (config.json, generation_config.json when
// there is one, tokenizer.json, tokenizer_config.json, then model.safetensors) into the hub client's
// layout under the models folder, and converts it into the variant's folder of our format.
//
// The conversion writes into ".<variant>.partial" beside the variant's folder and renames it into
// place when complete, so a cut or failed fetch never leaves a folder that looks complete. On a
// failure or a stop request it removes what it fetched (the checkpoint's folder and the partial
// conversion). After success the checkpoint's weights are removed; its tokenizer stays where the
// engine looks for it.
//
// Progress: the small files give 0.01, the weights' bytes up to 0.9, the bytes the conversion has
// written (against the weights it must write, in half precision) up to 1.
//
// Thread contract: download() blocks its caller; progress is called on the calling thread and, during
// the conversion, on a helper thread. Several downloads may not share one models folder at once.
#include "Murmelo/Live/WhisperModel.h"

#include <optional>
#include <string>

namespace murmelo {

class CheckpointDownloader : public WhisperModel::Downloader {
public:
    // endpoint absent: the hub client's default address.
    explicit CheckpointDownloader(std::optional<std::string> endpoint = std::nullopt);

    std::filesystem::path download(const std::string& variant, const std::filesystem::path& modelsFolder,
                                   const Progress& progress, std::stop_token stop) override;

private:
    std::optional<std::string> endpoint_;
};

} // namespace murmelo
