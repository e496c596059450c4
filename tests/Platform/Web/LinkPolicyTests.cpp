/*
 * Pins down what happens to an address the view is asked to go to: load it in place, hand it to an
 * outside opener, or cancel it. One test runs a table of addresses through the decision function;
 * the other builds page addresses from a route and feeds one back into that function.
 */
#include "Platform/Web/LinkPolicy.h"

#include <gtest/gtest.h>

using platform::web::decideLink;
using platform::web::LinkDecision;
using platform::web::pageAddress;

TEST(LinkPolicy, DecisionTable) {
    struct Case {
        const char* address;
        LinkDecision decision;
    } cases[] = {
        {"mrm-app://app/index.html", LinkDecision::load},
        {"mrm-app://app/index.html#captions", LinkDecision::load},
        {"mrm-app://app/", LinkDecision::load},
        {"MRM-APP://App/index.html", LinkDecision::load},
        {"mrm-app://evil/index.html", LinkDecision::cancel},
        {"mrm-app://user@app/index.html", LinkDecision::cancel},
        {"mrm-app:index.html", LinkDecision::cancel},
        {"https://example.org/a?b#c", LinkDecision::openOutside},
        {"HTTPS://EXAMPLE.ORG/", LinkDecision::openOutside},
        {"http://example.org", LinkDecision::openOutside},
        {"mailto:someone@example.org", LinkDecision::openOutside},
        {"about:blank", LinkDecision::cancel},
        {"file:///etc/hostname", LinkDecision::cancel},
        {"data:text/html,<p>x</p>", LinkDecision::cancel},
        {"javascript:alert(1)", LinkDecision::cancel},
        {"zoommtg://join?x=1", LinkDecision::cancel},
        {"", LinkDecision::cancel},
        {"no address", LinkDecision::cancel},
    };
    // The address is added to the failure message because the loop would otherwise not show which
    // row failed.
    for (const auto& c : cases) EXPECT_EQ(decideLink(c.address), c.decision) << c.address;
}

TEST(LinkPolicy, PageAddressCarriesTheRoute) {
    EXPECT_EQ(pageAddress(), "mrm-app://app/index.html");
    EXPECT_EQ(pageAddress("captions"), "mrm-app://app/index.html#captions");
    // Ties both functions together: an address built for a route has to be one the policy loads.
    EXPECT_EQ(decideLink(pageAddress("callout")), LinkDecision::load);
}
