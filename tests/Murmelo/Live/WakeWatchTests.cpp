// The wake watch runs its own main loop on a thread of its own; a stop right after the start must
// end that thread whether or not a system bus answered (ThreadSanitizer checks the hand-over).
#include "Murmelo/Live/SessionSystem.h"

#include <gtest/gtest.h>

TEST(WakeWatch, StopsRightAfterItsStartEveryTime) {
    for (int i = 0; i < 50; ++i) {
        auto watch = murmelo::makeWakeWatch();
        watch->start([] {});
        watch->stop();
    }
}
