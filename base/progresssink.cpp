/*
 * Forwards progress, event pumping and stop requests to one process-wide window pointer. The
 * pointer is not owned: SetProgressWindow(nullptr) must come before the window is destroyed, or
 * later calls would reach a dead object.
 */
#include "base/progresssink.h"

namespace {
IProgressWindow* g_pProgressWindow = nullptr;
} // namespace

void SetProgressWindow(IProgressWindow* pWindow)
{
    g_pProgressWindow = pWindow;
}

IProgressWindow* GetProgressWindow()
{
    return g_pProgressWindow;
}

void ProgressTick()
{
    if (g_pProgressWindow != nullptr)
        g_pProgressWindow->OnProgressTick();
}

void ProgressCount(int done, int total)
{
    if (g_pProgressWindow != nullptr)
        g_pProgressWindow->OnProgressCount(done, total);
}

void PumpMessages()
{
    if (g_pProgressWindow != nullptr)
        g_pProgressWindow->PumpPendingMessages();
}

bool StopWanted()
{
    return g_pProgressWindow != nullptr && g_pProgressWindow->StopWanted();
}
