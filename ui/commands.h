// The desktop's commands: their ids (menus, toolbar buttons and accelerators all send
// these) and the rules that decide, from the shell's state alone, whether each one is
// enabled and checked. The windows only apply the answers.
#pragma once

#include <map>

enum CommandId : unsigned {
    ID_FILE_NEW_CONFIG = 32854,
    ID_FILE_OPEN_CONFIG = 32855,
    ID_FILE_CLOSE_CONFIG = 32869,
    ID_SESSION_OPTIONS = 32836,
    ID_APP_EXIT = 57665,
    ID_APP_ABOUT = 57664,
    ID_DEBUG_GO = 32800,
    ID_DEBUG_STEP_INTO = 32775,
    ID_DEBUG_BREAK = 32773,
    ID_DEBUG_STOP = 32772,
    ID_DEBUG_STEP_OVER = 32776,
    ID_DEBUG_RUN_TO_CURSOR = 32778,
    ID_DEBUG_SHOW_NEXT = 32774,
    ID_DEBUG_TOGGLE_BREAKPOINT = 32799,
    ID_DEBUG_BREAKPOINTS = 32846,
    ID_DEBUG_TRACE = 32873,
    ID_DEBUG_EVENTS_OFF = 32820,
    ID_VIEW_MEMORY_DUMP = 32832,
    ID_VIEW_MEMORY_DISASM = 32831,
    ID_VIEW_OPEN_LISTING = 32828,
    ID_IDA_RUN = 32871,
    ID_IDA_LINK = 32874,
    ID_VIEW_IO_LIST = 32840,
    ID_BAR_SESSION = 59430,
    ID_BAR_DEBUG = 59431,
    ID_BAR_DEVICES = 59432,
    ID_BAR_STATUS = 59393,
    ID_BAR_REGISTERS = 59426,
    ID_BAR_REGISTERS_NEW = 132,
    ID_BAR_SPECIAL_KEYS = 59428,
    ID_BAR_KEYBOARD = 59433,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE = 57651,
    ID_WINDOW_ARRANGE = 57649,
    ID_HELP_INDEX = 57667,
    ID_HELP_CURRENT = 57670,
    ID_HELP_CONTEXT = 57669,
    ID_FIRST_DEBUGGER_BUTTON = 33000,
};

// What the rules look at.
struct ShellState {
    bool session_open = false;
    bool running = false;        // the machine's execution mode is "run"
    bool screen_exists = false;  // a screen window exists (the machine is built)
    bool events_disabled = false;
    bool listing_focused = false;  // the focused child is a listing window
    bool tracing = false;
    bool trace_available = false;   // the CPU debugger can record a trace
    bool step_over_available = false;  // the CPU debugger can step over
    std::map<unsigned, bool> bar_visible;  // bar command id -> visible
};

struct CommandUIState {
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
};

// Whether this build of the desktop carries a handler for `id` at all; a command
// without one is shown disabled whatever the rules say.
bool command_has_handler(unsigned id);

// Enable and check state of a built-in command (ids below 33000). Debugger buttons
// (33000 and up) ask their own handler instead.
CommandUIState command_state(unsigned id, const ShellState& state);
