#pragma once
// Catalogue lookups of the model utilities: which models a device runs.
#include "Ondrel/Models/ModelSupport.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrel::ModelUtilities {

// modelSupport(for:) of the given catalogue, or of the built-in one when none is given.
ModelSupport modelSupport(std::string_view identifier, const std::optional<ModelSupportConfig>& config = std::nullopt);

} // namespace ondrel::ModelUtilities

namespace ondrel {

// The same lookup, answering only the default model and the disabled list.
std::pair<std::string, std::vector<std::string>> modelSupport(std::string_view identifier,
                                                              const std::optional<ModelSupportConfig>& config = std::nullopt);

} // namespace ondrel
