#include "view/progress.h"

#include "view/commandids.h"
#include "view/meriloview.h"

namespace {
CMeriloView* g_pProgressWindow = nullptr;
int g_iTicks = 0;
int g_iDots = 0;
} // namespace

void SetProgressWindow(CMeriloView* pWindow)
{
    g_pProgressWindow = pWindow;
}

CMeriloView* GetProgressWindow()
{
    return g_pProgressWindow;
}

void ProgressTick()
{
    if (g_pProgressWindow == nullptr)
        return;
    if (++g_iTicks > 10) {
        g_pProgressWindow->SendMessage(WM_PROGRESS_DOT);
        g_iTicks = 0;
    }
}

void PumpMessages()
{
    if (g_pProgressWindow != nullptr)
        g_pProgressWindow->PumpPendingMessages();
}

int& ProgressTickCounter()
{
    return g_iTicks;
}

int& ProgressDotCounter()
{
    return g_iDots;
}
