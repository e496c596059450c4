#pragma once
// The speech engine's data model: what a run is asked, what it keeps per window and what it returns.
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/DecodingState.h"
#include "Ondrel/Core/DecodingTask.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/TranscriptionTimings.h"
