/*
 * Keeps a list of listing windows it does not own and, after each add or remove, tells the debug
 * adapter whether any window is open. The adapter's notifications are then passed to every window
 * in the order the windows were added.
 */
#include "ui/listing_manager.h"

#include <algorithm>

#include "ui/debug_adapter.h"

// Hands the adapter a null listing UI, with reporting off, before the manager goes away.
CListingManager::~CListingManager() { m_debugger.set_listing_ui(nullptr, false); }

void CListingManager::add_window(IWndListing* w) {
    m_windows.push_back(w);
    update_debugger();
}

void CListingManager::remove_window(IWndListing* w) {
    auto it = std::find(m_windows.begin(), m_windows.end(), w);
    if (it != m_windows.end()) m_windows.erase(it);
    update_debugger();
}

void CListingManager::update_debugger() {
    // Without a window the processor reports only what a breakpoint needs.
    m_debugger.set_listing_ui(this, !m_windows.empty());
}

void CListingManager::invalidate_all() {
    for (IWndListing* w : m_windows) w->invalidate_window();
}

void CListingManager::show_cur_exe_line_with(uint32_t address) {
    for (IWndListing* w : m_windows)
        if (w->is_addr_in_range(address) && w->auto_follow()) w->show_cur_exe_line();
}

void CListingManager::listing_opcode_begin(uint32_t linear, unsigned length) {
    for (IWndListing* w : m_windows) w->opcode_begin(linear, length);
}
