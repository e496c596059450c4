/*
 * Answers the page's translation commands and keeps the state of the download card. The handler
 * sorts each command through a fixed order of checks (name, view, settings, availability,
 * arguments) and passes what is left to the translator, whose answers go back through a copied
 * reply object. The card is driven by events sent to the main view, and its text is kept so that
 * it can be sent again. The relay command checks one translated row, stores it with the bridge and
 * forwards it to the captions view. The bridge is held weakly throughout and locked at each use.
 */
#include "Murmelo/Translation/TranslationCommands.h"

#include "MurmeloCore/Shared/Settings.h"
#include "MurmeloCore/Translation/TranslationRelay.h"

namespace murmelo {

using Json = nlohmann::json;

void PageDownloadPrompt::send(const Json& event) const {
    if (auto bridge = bridge_.lock()) bridge->send(event, Bridge::ViewRole::main);
}

void PageDownloadPrompt::show(const Texts& texts, std::function<void()> onCancel) {
    shown_ = texts;
    onCancel_ = std::move(onCancel);
    raise();
}

// Sends the stored card again from shown_, so it can be repeated at will while the card is open
// and does nothing once it is closed.
void PageDownloadPrompt::raise() {
    if (!shown_) return;
    send({{"type", "translationDownload"}, {"state", "open"}, {"title", shown_->title}, {"text", shown_->text},
          {"cancel", shown_->cancel}});
}

// The state is cleared before the event goes out, and a second close sends nothing.
void PageDownloadPrompt::close() {
    if (!shown_) return;
    shown_.reset();
    onCancel_ = nullptr;
    send({{"type", "translationDownload"}, {"state", "closed"}});
}

void PageDownloadPrompt::cancel() {
    // Runs a copy, because the action may lead to close(), which clears onCancel_ while the
    // function is still running.
    if (auto action = onCancel_) action();
}

const std::set<std::string, std::less<>>& TranslationCommands::names() {
    static const std::set<std::string, std::less<>> set = {"translationLanguages", "translationStatus", "prepareTranslation",
                                                           "translateRows", "openTranslationSettings",
                                                           std::string(cancelDownload)};
    return set;
}

// Each reply has the same JSON shape as the command's normal answer, so the page needs no special
// case. Commands not listed fall through to null.
Json TranslationCommands::unavailableReply(std::string_view cmd) {
    if (cmd == "translationLanguages") return Json::array();
    if (cmd == "translationStatus") return "unsupported";
    if (cmd == "prepareTranslation") return {{"ok", false}};
    if (cmd == "translateRows") return {{"rows", Json::array()}};
    return nullptr;
}

Json TranslationCommands::fields(bool featureOn, bool available) { return {{"translation", featureOn && available}}; }

Bridge::Handler TranslationCommands::handler(Context context) {
    return [context](const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
        // False means the command is not one of ours and no reply was sent. After true, the reply
        // has been given or will come from a translator callback.
        if (!names().contains(cmd)) return false;
        if (role != Bridge::ViewRole::main) {
            reply.error("unknown command " + cmd);
            return true;
        }
        // Handled ahead of the availability test, so the settings pane opens even without a
        // translator.
        if (cmd == "openTranslationSettings") {
            if (context.openLanguageSettings) context.openLanguageSettings();
            reply.value(nullptr);
            return true;
        }
        auto bridge = context.bridge.lock();
        const auto& translator = context.translator;
        if (!translator || !bridge || !bridge->features().contains(Bridge::Feature::translate)) {
            reply.value(unavailableReply(cmd));
            return true;
        }
        if (cmd == cancelDownload) {
            if (context.prompt) context.prompt->cancel();
            reply.value(nullptr);
            return true;
        }
        // Gives a string argument only if it is a valid language tag; a missing key, another JSON
        // type or a bad tag all become none. The object test comes first in the condition, so a
        // non-object ends there without its iterators being compared.
        auto tag = [&](const char* key) -> std::optional<std::string> {
            auto found = args.is_object() ? args.find(key) : args.end();
            if (!args.is_object() || found == args.end() || !found->is_string()) return std::nullopt;
            const auto& text = found->get_ref<const std::string&>();
            if (!Settings::isLanguageTag(text)) return std::nullopt;
            return text;
        };
        const auto source = tag("source");
        const auto target = tag("target");
        if (cmd == "translationLanguages") {
            reply.value(translator->languages(source));
        } else if (cmd == "translationStatus") {
            reply.value(source && target ? translator->status(*source, *target) : "unsupported");
        } else if (cmd == "prepareTranslation") {
            if (!source || !target) {
                reply.value({{"ok", false}});
            } else {
                // The reply is captured by value because the answer can come after this handler
                // has returned.
                translator->prepare(*source, *target, [reply](bool ok) { reply.value({{"ok", ok}}); });
            }
        } else if (cmd == "translateRows") {
            auto parsed = TranslationPlan::parse(args);
            if (auto* error = std::get_if<TranslationPlan::ParseError>(&parsed)) {
                reply.error(std::string(TranslationPlan::message(*error)));
                return true;
            }
            auto request = std::get<TranslationPlan::Request>(std::move(parsed));
            std::weak_ptr<Bridge> weak = context.bridge;
            // The callback keeps its own copy of the request, whose rows and target are needed to
            // build the reply. The target setting is read when the results arrive, so a change
            // made during the run is seen. With the bridge gone, the rows are an empty array.
            translator->run(request, [weak, request, reply](const Translator::Results& results) {
                auto bridge = weak.lock();
                const std::optional<std::string> current = bridge ? bridge->settings().translateTo : std::nullopt;
                reply.value({{"rows", bridge ? TranslationPlan::reply(request.rows, results, request.target, current)
                                             : Json::array()}});
            });
        }
        return true;
    };
}

Bridge::Command TranslationCommands::relay(std::weak_ptr<Bridge> weak) {
    return [weak](const Json& args, const BridgeReply& reply) {
        auto event = TranslationRelay::event(args);
        auto bridge = weak.lock();
        if (!event || !bridge) {
            reply.error("bad translation");
            return;
        }
        const auto& rowId = (*event)["rowId"];
        // The translation is stored only for a row still among the recent ones, which keeps
        // entries for unlisted rows out of the map. The captions view gets the event either way.
        for (const auto& row : bridge->recentRows()) {
            if (row.is_object() && row.contains("id") && row["id"] == rowId) {
                bridge->recentTranslations()[rowId.get<std::string>()] = *event;
                break;
            }
        }
        bridge->send(*event, Bridge::ViewRole::captions);
        reply.value(nullptr);
    };
}

} // namespace murmelo
