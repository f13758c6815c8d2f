#pragma once

// Command ids of the main menu (menu 128) and the context menu (119).
namespace MeriloCmd {
constexpr int FileNew = 57600;
constexpr int FileOpen = 57601;
constexpr int FileSave = 57603;
constexpr int FileSaveAs = 57604;
constexpr int FileMru = 57616;
constexpr int AppExit = 57665;
constexpr int EditUndo = 57643;
constexpr int EditCut = 57635;
constexpr int EditCopy = 57634;
constexpr int EditPaste = 57637;
constexpr int ViewToolbars = 59392;
constexpr int ViewStatusBar = 59393;
constexpr int ConnectPhone = 32771;
constexpr int DisconnectPhone = 32772;
constexpr int LoadCalendar = 32775;
constexpr int BackupCalendar = 32774;
constexpr int SyncCalendar = 32777;
constexpr int DeleteCalendar = 32782;
constexpr int ResetSyncState = 32784;
constexpr int PhoneSettings = 32778;
constexpr int SyncSettings = 32780;
constexpr int Test = 32783;
constexpr int HelpFinder = 57667;
constexpr int AppAbout = 57664;
constexpr int Homepage = 32785;
constexpr int SyncPreview = 32786;
} // namespace MeriloCmd

// WM_USER + 1: one progress dot for the status pane.
constexpr int WM_PROGRESS_DOT = 0x0400 + 1;
