#pragma once
// The callout: a small card near the tray that shows the page in its callout role with one of two
// cards, the radar's offer to transcribe a call or the report that a transcribed call ended. It
// places itself with CalloutPlacement, stays invisible until the page reports its height, highlights
// the tray icon while an offer is up, closes the ended card after 15 s (paused while the pointer
// rests on it, 3 s once it leaves) and tells the page when a card is withdrawn. Its window and page
// are released 5 s after the last card went.
//
// Thread contract: main thread only.
#include "Murmelo/Radar/CalloutDesktop.h"
#include "MurmeloCore/Radar/CalloutPlacement.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelo::radar {

// What the radar host sees of the callout; CalloutPanel in the program.
class RadarCallout {
public:
    enum class Content { offer, ended };

    virtual ~RadarCallout() = default;
    virtual std::optional<Content> content() const = 0;
    virtual void showOffer(const nlohmann::json& offer, const CalloutPlacement& placement) = 0;
    virtual void showEnded(const nlohmann::json& ended) = 0;
    virtual void hide(bool animated) = 0;
    virtual CalloutPlacement currentPlacement() const = 0;
    // The page's height for the card, in points.
    virtual void sizeToHeight(double height) = 0;
    // Tells screen readers (the window's accessible name).
    virtual void announce(const std::string& text) = 0;
};

class CalloutPanel final : public RadarCallout, public std::enable_shared_from_this<CalloutPanel> {
public:
    static constexpr double endSeconds = 15;
    static constexpr double endAfterLeave = 3;
    static constexpr double fadeSeconds = 0.11;
    static constexpr double releaseSeconds = 5;

    struct Hooks {
        // Makes the "#callout" view, attached to the bridge as the callout view.
        std::function<std::unique_ptr<CalloutPage>(CalloutWindow& window)> makePage;
        std::function<void()> detach;                          // Bridge::detach(ViewRole::callout)
        std::function<void(const nlohmann::json&)> deliver;    // RadarCommands::deliverToCallout
        std::function<void()> calloutMade;                     // RadarCommands::calloutMade
        std::function<void(bool on)> highlight;                // the tray icon's highlight
    };

    static std::shared_ptr<CalloutPanel> make(std::shared_ptr<CalloutDesktop> desktop, Hooks hooks);

    std::optional<Content> content() const override { return content_; }
    void showOffer(const nlohmann::json& offer, const CalloutPlacement& placement) override;
    void showEnded(const nlohmann::json& ended) override;
    void hide(bool animated) override;
    CalloutPlacement currentPlacement() const override;
    void sizeToHeight(double height) override;
    void announce(const std::string& text) override;

    CalloutWindow* window() const { return window_.get(); }
    bool waitingForSize() const { return waitingForSize_; }

private:
    struct Token {};

public:
    CalloutPanel(Token, std::shared_ptr<CalloutDesktop> desktop, Hooks hooks);

private:
    void present(Content content, const CalloutPlacement& placement, const nlohmann::json& event);
    void scheduleEnd();
    void hovered(bool inside);
    void release();
    void makeWindow();
    void highlight(bool on);

    std::shared_ptr<CalloutDesktop> desktop_;
    Hooks hooks_;
    std::unique_ptr<CalloutWindow> window_;
    std::unique_ptr<CalloutPage> page_;
    std::optional<Content> content_;
    std::optional<CalloutPlacement> placement_;
    bool waitingForSize_ = false;
    unsigned generation_ = 0;
    std::optional<double> endDeadline_;
    std::optional<double> endRemaining_;
};

} // namespace murmelo::radar
