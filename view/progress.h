#pragma once

#include "base/progresssink.h"

// The view's progress state: ticks since the last dot (0 to 10) and dots on
// the current dot line (0 to 60). Process-wide, as the dots go to one pane.
int& ProgressTickCounter();
int& ProgressDotCounter();
