#pragma once
// Moving the user's files to the freedesktop Trash (deleting a record on the user's request). The
// store takes the operation as a callback; GioTrash is the real one, tests pass a fake.
//
// Thread contract: moveToTrash blocks until the item is in the Trash or the move failed; it may be
// called from any thread (the store calls it from "mrm.library") and touches no main loop.
#include <filesystem>

namespace murmelo {

class Trash {
public:
    virtual ~Trash() = default;
    // The file or folder with everything in it; false when it could not be moved.
    virtual bool moveToTrash(const std::filesystem::path& item) = 0;
};

// g_file_trash: the Trash of the item's volume ($XDG_DATA_HOME/Trash for the home volume), with the
// ".trashinfo" record that lets the user restore it.
class GioTrash : public Trash {
public:
    bool moveToTrash(const std::filesystem::path& item) override;
};

} // namespace murmelo
