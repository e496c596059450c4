#pragma once
// The life-cycle state of a set of speech models: the support library's, under the engine's name.
#include "QuarnelCore/ModelState.h"

namespace ondrel {

using quarnel::ModelState;
using quarnel::description;
using quarnel::isBusy;
using quarnel::operator<<;

} // namespace ondrel
