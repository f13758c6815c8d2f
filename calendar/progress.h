#pragma once

// Progress of the long loops: they hand pending window events on once per
// entry and count units of work. Whoever shows progress (the view) registers
// itself; without a registered window both calls do nothing.
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Hands pending window events on.
    virtual void PumpPendingMessages() = 0;
    // One unit of work is done.
    virtual void OnProgressTick() = 0;
};

void SetProgressWindow(IProgressWindow* pWindow);
IProgressWindow* GetProgressWindow();

// Counts one unit of work at the progress window.
void ProgressTick();

// Hands pending window events on through the progress window.
void PumpMessages();
