/*
 * Makes Gammu's functions virtual methods, so the object passed in decides whether the library or
 * an override answers. No state is kept here: the caller holds the state machine and the
 * configuration and has to release them. A connection runs in a fixed order: allocate, find and
 * read the configuration, set the number of sections, connect, work, terminate, free.
 */
#pragma once

#include <gammu.h>

// Thin seam over the Gammu calls Merilo makes. Production code calls Gammu
// through CGammuApi, which forwards every call unchanged; a test derives from
// it and overrides a call to script a failure.
class CGammuApi {
public:
    // Lets a derived test class be destroyed through a CGammuApi pointer.
    virtual ~CGammuApi() = default;

    virtual GSM_StateMachine* AllocStateMachine() { return GSM_AllocStateMachine(); }
    // Ends what AllocStateMachine began; TestPhoneConnection terminates an open connection before
    // it comes here.
    virtual void FreeStateMachine(GSM_StateMachine* s) { GSM_FreeStateMachine(s); }
    // Fills cfg, which the caller later hands to IniFree.
    virtual GSM_Error FindGammuRC(INI_Section** cfg, const char* forcedPath)
    {
        return GSM_FindGammuRC(cfg, forcedPath);
    }
    // The result points into the state machine, so ReadConfig fills the settings in place and the
    // pointer ends with the machine.
    virtual GSM_Config* GetConfig(GSM_StateMachine* s, int number) { return GSM_GetConfig(s, number); }
    virtual GSM_Error ReadConfig(INI_Section* cfg, GSM_Config* config, int number)
    {
        return GSM_ReadConfig(cfg, config, number);
    }
    virtual unsigned char* IniGetValue(INI_Section* cfg, const unsigned char* section,
                                       const unsigned char* key, gboolean unicode)
    {
        return INI_GetValue(cfg, section, key, unicode);
    }
    virtual void InitLocales(const char* path) { GSM_InitLocales(path); }
    virtual void IniFree(INI_Section* cfg) { INI_Free(cfg); }
    // Tells how many of the slots filled through GetConfig InitConnection may try.
    virtual void SetConfigNum(GSM_StateMachine* s, int sections) { GSM_SetConfigNum(s, sections); }
    virtual GSM_Error InitConnection(GSM_StateMachine* s, int replyNum)
    {
        return GSM_InitConnection(s, replyNum);
    }
    virtual GSM_Error TerminateConnection(GSM_StateMachine* s) { return GSM_TerminateConnection(s); }
    virtual GSM_Error GetManufacturer(GSM_StateMachine* s, char* value)
    {
        return GSM_GetManufacturer(s, value);
    }
    virtual GSM_Error GetModel(GSM_StateMachine* s, char* value) { return GSM_GetModel(s, value); }
    virtual GSM_PhoneModel* GetModelInfo(GSM_StateMachine* s) { return GSM_GetModelInfo(s); }
    virtual GSM_ConnectionType GetUsedConnection(GSM_StateMachine* s) { return GSM_GetUsedConnection(s); }
    virtual const char* ErrorString(GSM_Error e) { return GSM_ErrorString(e); }

    // Gammu's process-wide debug output, where its log goes.
    virtual GSM_Debug_Info* GetGlobalDebug() { return GSM_GetGlobalDebug(); }
    // With bClosable set, Gammu may close the file itself, so the caller must not close it as
    // well.
    virtual GSM_Error SetDebugFileDescriptor(FILE* file, gboolean bClosable, GSM_Debug_Info* di)
    {
        return GSM_SetDebugFileDescriptor(file, bClosable, di);
    }
    virtual gboolean SetDebugLevel(const char* level, GSM_Debug_Info* di) { return GSM_SetDebugLevel(level, di); }

    virtual GSM_Error GetCalendarStatus(GSM_StateMachine* s, GSM_CalendarStatus* status)
    {
        return GSM_GetCalendarStatus(s, status);
    }
    // start is TRUE for the first call of a listing and FALSE for the following ones, which go on
    // from the entry left in note.
    virtual GSM_Error GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start)
    {
        return GSM_GetNextCalendar(s, note, start);
    }
    virtual GSM_Error GetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) { return GSM_GetCalendar(s, note); }
    virtual GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
    {
        return GSM_AddCalendar(s, note);
    }
    // Writes the entry over the one at note->Location.
    virtual GSM_Error SetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
    {
        return GSM_SetCalendar(s, note);
    }
    virtual GSM_Error DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
    {
        return GSM_DeleteCalendar(s, note);
    }
    virtual GSM_Error GetToDoStatus(GSM_StateMachine* s, GSM_ToDoStatus* status)
    {
        return GSM_GetToDoStatus(s, status);
    }
    // Steps through the to-dos as GetNextCalendar does through the calendar.
    virtual GSM_Error GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* note, gboolean start)
    {
        return GSM_GetNextToDo(s, note, start);
    }
    virtual GSM_Error GetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) { return GSM_GetToDo(s, note); }
    virtual GSM_Error AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) { return GSM_AddToDo(s, note); }
    virtual GSM_Error SetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) { return GSM_SetToDo(s, note); }
    virtual GSM_Error DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
    {
        return GSM_DeleteToDo(s, note);
    }
    // Clears the to-do list in one call, where DeleteToDo takes the entry at note->Location.
    virtual GSM_Error DeleteAllToDo(GSM_StateMachine* s) { return GSM_DeleteAllToDo(s); }
};

// The forwarding instance that production code uses.
CGammuApi& DefaultGammuApi();
