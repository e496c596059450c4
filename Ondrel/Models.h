#pragma once
// The speech engine's data model: what a run is asked, what it keeps per window and what it returns.
#include "Ondrel/DecodingOptions.h"
#include "Ondrel/DecodingState.h"
#include "Ondrel/DecodingTask.h"
#include "Ondrel/TranscriptionResult.h"
#include "Ondrel/TranscriptionTimings.h"
