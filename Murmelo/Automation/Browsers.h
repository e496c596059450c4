#pragma once
// The applications that open https links, which the policy counts as browsers.
#include "MurmeloCore/Automation/AutomationPolicy.h"

namespace murmelo {

class BrowserCatalog {
public:
    virtual ~BrowserCatalog() = default;
    // Lower-case application identifiers.
    virtual AutomationPolicy::Handlers httpsHandlers() const = 0;
};

// Through GIO: the desktop entries registered for x-scheme-handler/https, their ids without ".desktop".
class GioBrowserCatalog final : public BrowserCatalog {
public:
    AutomationPolicy::Handlers httpsHandlers() const override;
};

} // namespace murmelo
