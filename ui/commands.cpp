/*
 * Decides each desktop command's menu state from a ShellState snapshot alone. command_state picks
 * the enabled, checkable and checked flags per command id. It then lets command_has_handler veto
 * any id this build has no handler for, so the windows only copy the result.
 */
#include "ui/commands.h"

// Only the ids listed here return true; any other id, including ID_DEBUG_BREAKPOINTS and the help
// commands, returns false.
bool command_has_handler(unsigned id) {
    switch (id) {
    case ID_FILE_NEW_CONFIG:
    case ID_FILE_OPEN_CONFIG:
    case ID_FILE_CLOSE_CONFIG:
    case ID_SESSION_OPTIONS:
    case ID_APP_EXIT:
    case ID_APP_ABOUT:
    case ID_DEBUG_GO:
    case ID_DEBUG_STEP_INTO:
    case ID_DEBUG_BREAK:
    case ID_DEBUG_STOP:
    case ID_DEBUG_STEP_OVER:
    case ID_DEBUG_TOGGLE_BREAKPOINT:
    case ID_DEBUG_RUN_TO_CURSOR:
    case ID_DEBUG_SHOW_NEXT:
    case ID_VIEW_OPEN_LISTING:
    case ID_VIEW_MEMORY_DISASM:
    case ID_DEBUG_TRACE:
    case ID_DEBUG_EVENTS_OFF:
    case ID_VIEW_IO_LIST:
    case ID_VIEW_MEMORY_DUMP:
    case ID_BAR_REGISTERS:
    case ID_BAR_REGISTERS_NEW:
    case ID_BAR_SESSION:
    case ID_BAR_DEBUG:
    case ID_BAR_DEVICES:
    case ID_BAR_STATUS:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE:
    case ID_WINDOW_ARRANGE:
    case ID_BAR_SPECIAL_KEYS:
    case ID_BAR_KEYBOARD:
    case ID_IDA_RUN:
    case ID_IDA_LINK:
        return true;
    default:
        return false;
    }
}

CommandUIState command_state(unsigned id, const ShellState& s) {
    // All flags start false, so an id that no case names ends up disabled and not checkable.
    CommandUIState r;
    switch (id) {
    case ID_FILE_CLOSE_CONFIG:
    case ID_SESSION_OPTIONS:
    case ID_DEBUG_BREAKPOINTS:
        r.enabled = s.session_open;
        break;
    case ID_DEBUG_GO:
    case ID_DEBUG_STEP_INTO:
        // Without a screen window the machine is not built yet, so Go builds it.
        r.enabled = s.session_open && !(s.screen_exists && s.running);
        break;
    case ID_DEBUG_BREAK:
        // Break only interrupts a machine that is running.
        r.enabled = s.session_open && s.running;
        break;
    case ID_DEBUG_STOP:
        // Stop needs a built machine, whether running or not.
        r.enabled = s.session_open && s.screen_exists;
        break;
    case ID_DEBUG_STEP_OVER:
        // Step Over needs the machine stopped and a CPU debugger able to step over.
        r.enabled = s.session_open && !s.running && s.step_over_available;
        break;
    case ID_DEBUG_TOGGLE_BREAKPOINT:
        r.enabled = s.session_open && s.listing_focused;
        break;
    case ID_DEBUG_RUN_TO_CURSOR:
    case ID_DEBUG_SHOW_NEXT:
        // Only a focused listing window answers these.
        r.enabled = s.session_open && s.listing_focused;
        break;
    case ID_DEBUG_TRACE:
        r.enabled = s.session_open && s.trace_available;
        r.checkable = true;
        // The check mark shows tracing even while the command is disabled.
        r.checked = s.tracing;
        break;
    case ID_DEBUG_EVENTS_OFF:
        r.enabled = s.session_open;
        r.checkable = true;
        // The command is checked only while a session is open, so an events_disabled flag left
        // over from a closed session shows unchecked.
        r.checked = s.session_open && s.events_disabled;
        break;
    case ID_VIEW_IO_LIST:
        // The list shows the ports the built machine's devices registered.
        r.enabled = s.session_open && s.screen_exists;
        break;
    case ID_BAR_SESSION:
    case ID_BAR_DEBUG:
    case ID_BAR_DEVICES:
    case ID_BAR_STATUS:
    case ID_BAR_REGISTERS:
    case ID_BAR_REGISTERS_NEW:
    case ID_BAR_SPECIAL_KEYS:
    case ID_BAR_KEYBOARD: {
        r.enabled = true;
        r.checkable = true;
        auto it = s.bar_visible.find(id);
        // A bar missing from the map shows unchecked.
        r.checked = it != s.bar_visible.end() && it->second;
        break;
    }
    case ID_FILE_NEW_CONFIG:
    case ID_FILE_OPEN_CONFIG:
    case ID_APP_EXIT:
    case ID_APP_ABOUT:
    case ID_VIEW_MEMORY_DUMP:
    case ID_VIEW_MEMORY_DISASM:
    case ID_VIEW_OPEN_LISTING:
    case ID_IDA_RUN:
    case ID_IDA_LINK:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE:
    case ID_WINDOW_ARRANGE:
    case ID_HELP_INDEX:
    case ID_HELP_CURRENT:
    case ID_HELP_CONTEXT:
        r.enabled = true;
        break;
    default:
        break;
    }
    // This veto is applied last, so it overrides every case above: ID_DEBUG_BREAKPOINTS and the
    // three help ids are enabled by their rules but come out disabled.
    if (!command_has_handler(id)) r.enabled = false;
    return r;
}
