#pragma once
// The program's user defaults: the file store at the standard place, reporting its problems to the
// application log.
namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

struct Defaults {
    // Created at the first call and kept for the life of the process.
    static platform::defaults::UserDefaults& standard();
};

} // namespace murmelo
