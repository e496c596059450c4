/*
 * Builds the one-line self-test report and its exit status. One function gathers the inputs from
 * the running program, and another turns them and a bundle folder into text, so the report can
 * also be made for other inputs or another folder. Missing files, the two reference model choices
 * and link problems decide the status. The version, this machine's variant, the updater and the
 * translation word are reported without affecting it.
 */
#include "Murmelo/Shell/SelfCheck.h"

#include "Murmelo/Live/WhisperModel.h"
#include "Murmelo/Shared/BundleInfo.h"
#include "Murmelo/Shared/Version.h"
#include "Murmelo/Shell/UISound.h"
#include "Murmelo/Translation/Translator.h"
#include "MurmeloCore/Live/WhisperModelRules.h"
#include "MurmeloCore/Shell/Links.h"
#include "Ondrel/Models/ModelUtilities+Catalogue.h"
#include "Platform/Defaults/FileDefaults.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace murmelo::shell {

namespace {

// Linux has no update framework: the piece is reported, but does not fail the check.
constexpr std::string_view updaterWord = "updater";
constexpr bool updaterPresent = false;

// Gives ["a", "b"], or [] for no items. Items are not escaped.
std::string listed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

// The translation mode override, read straight from the defaults file: the check writes nothing, and
// opening the store could set an unreadable file aside.
std::optional<std::string> translateModeOverride() {
    std::ifstream in(platform::defaults::FileDefaults::standardPath());
    if (!in) return std::nullopt;
    // With exceptions off, broken JSON yields a discarded value, which is no object, so the next
    // test covers bad syntax and a wrong top-level type alike.
    auto defaults = nlohmann::json::parse(in, nullptr, false);
    if (!defaults.is_object()) return std::nullopt;
    auto it = defaults.find(std::string(Translator::modeKey));
    if (it == defaults.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

const std::vector<std::string>& selfCheckResources() {
    // Built once, at the first call; its order is the order in which missing files are listed.
    static const std::vector<std::string> resources = [] {
        // No string tables: the program's texts are built in.
        std::vector<std::string> list = {"web/index.html", "ThirdPartyNotices.txt", "icons/app.murmelo.Murmelo.svg"};
        for (const auto& sound : UISounds::bundledFiles()) list.push_back(sound);
        return list;
    }();
    return resources;
}

std::string referenceVariant(std::string_view hardwareModel) {
    static const std::vector<std::string> preferred = {"openai_whisper-large-v3-v20240930_turbo_632MB",
                                                       "openai_whisper-large-v3-v20240930_626MB"};
    auto support = ondrel::ModelUtilities::modelSupport(hardwareModel);
    return WhisperModelRules::chooseVariant(preferred, support.supported, support.default_);
}

SelfCheck selfCheckLine(const std::filesystem::path& bundleFolder, const SelfCheckInputs& inputs) {
    std::vector<std::string> missing;
    for (const auto& resource : selfCheckResources()) {
        // With an error code, a path that cannot be examined counts as missing instead of
        // throwing.
        std::error_code error;
        if (!std::filesystem::exists(bundleFolder / resource, error)) missing.push_back(resource);
    }
    // These identifiers are fixed, so the two choices do not depend on the machine that runs the
    // check.
    const auto m1 = referenceVariant("MacBookAir10,1");
    const auto m2 = referenceVariant("Mac14,2");

    SelfCheck check;
    check.line = "selftest: version " + inputs.version + ", this machine " + inputs.thisMachine + ", M1 " + m1 + ", M2 " + m2 +
                 ", " + std::string(updaterWord) + (updaterPresent ? " true" : " false") + ", missing " + listed(missing) +
                 ", links " + (inputs.linkProblems.empty() ? "ok" : "not ours " + listed(inputs.linkProblems)) +
                 ", translation " + inputs.translation + "\n";
    // The two machines are tested in opposite senses: M1 must get a variant without "_turbo", such
    // as the one ending in _626MB, and M2 one with it, such as _turbo_632MB. A catalogue that
    // gives both the same variant therefore fails.
    const bool failed = !missing.empty() || m1.find("_turbo") != std::string::npos ||
                        m2.find("_turbo") == std::string::npos || !inputs.linkProblems.empty();
    check.status = failed ? 1 : 0;
    return check;
}

SelfCheck runSelfCheck() {
    SelfCheckInputs inputs;
    inputs.version = version();
    inputs.thisMachine = WhisperModel::variant();
    inputs.translation = Translator::selftest(translateModeOverride());
    inputs.linkProblems = Links::selftestProblems();
    return selfCheckLine(BundleInfo::folder(), inputs);
}

} // namespace murmelo::shell
