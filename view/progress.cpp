/*
 * Hands out mutable references to two counters; callers must keep the ranges.
 */
#include "view/progress.h"

namespace {
int g_iTicks = 0;
int g_iDots = 0;
} // namespace

int& ProgressTickCounter()
{
    return g_iTicks;
}

int& ProgressDotCounter()
{
    return g_iDots;
}
