#pragma once

class CMeriloView;

// Process-wide progress state: the window that receives progress dots, and the
// pump that long loops call once per entry.
void SetProgressWindow(CMeriloView* pWindow);
CMeriloView* GetProgressWindow();

// Counts one unit of work; every eleventh tick sends a progress dot.
void ProgressTick();

// Hands pending window events on (through the progress window's pump).
void PumpMessages();

// The tick and dot counters, for tests and for the view.
int& ProgressTickCounter();
int& ProgressDotCounter();
