#pragma once
// The plain rules of the offer to move a copy of the program that runs from a temporary or
// read-only place (an AppImage mount, an unpacked folder under the temporary folder) into the
// install location: build comparison, the offer's texts and the relaunch script.
#include <string>
#include <string_view>

namespace murmelo::shell {

// Builds compared as texts whose digit runs compare as numbers, so that "10" is above "9".
// Negative, zero or positive as a is below, equal to or above b.
int compareBuilds(std::string_view a, std::string_view b);

struct MoveOffer {
    enum class Destination { none, olderCopy, other };
    bool diskImage = false;
    bool translocated = false;
    Destination destination = Destination::none;
    bool othersRunning = false;
    std::string destinationName; // the file name of what lies at the destination
};

// The offer's text: why this copy should move, and what happens to what is in the way.
std::string moveOfferText(const MoveOffer& offer, bool russian);

// The script "/bin/sh -c" runs to start the moved copy: $0 is this process's id, $1 the program to
// start, $2 a volume to unmount or "". Paths travel only as positional parameters.
std::string relaunchScript();

} // namespace murmelo::shell
