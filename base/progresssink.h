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
    // `done` of `total` entries of a phone read or write are through.
    virtual void OnProgressCount(int /*done*/, int /*total*/) {}
    // The user asked the running command to stop.
    virtual bool StopWanted() { return false; }
};

void SetProgressWindow(IProgressWindow* pWindow);
IProgressWindow* GetProgressWindow();

// Counts one unit of work at the progress window.
void ProgressTick();

// Counted progress of a phone read or write ("n von m").
void ProgressCount(int done, int total);

// Hands pending window events on through the progress window.
void PumpMessages();

// Whether the user asked the running command to stop.
bool StopWanted();
