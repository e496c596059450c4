/*
 * Answers device lookups from the given catalogue or the built-in one, with the pair form going
 * through the full lookup so that both pick the same row.
 */
#include "Ondrel/Models/ModelUtilities+Catalogue.h"

#include "Ondrel/Core/Constants.h"

namespace ondrel {

ModelSupport ModelUtilities::modelSupport(std::string_view identifier, const std::optional<ModelSupportConfig>& config) {
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(identifier);
}

std::pair<std::string, std::vector<std::string>> modelSupport(std::string_view identifier,
                                                              const std::optional<ModelSupportConfig>& config) {
    ModelSupport support = ModelUtilities::modelSupport(identifier, config);
    // The lookup returned its own copy, so moving out of it leaves the catalogue intact.
    return {std::move(support.default_), std::move(support.disabled)};
}

} // namespace ondrel
