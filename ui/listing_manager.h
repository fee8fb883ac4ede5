// The listing manager: keeps the open listing windows (file listings and memory
// disassembly) in the order they were opened and relays the CPU debugger's
// notifications to them. It owns none of them. While a window is open the debugger
// reports every instruction, so that file listings count what ran and every window
// can follow the current line.
#pragma once

#include <cstdint>
#include <vector>

#include "debugger/cpu_debugger.h"

class CDebugAdapter;

class IWndListing {
public:
    virtual bool is_addr_in_range(uint32_t address) const = 0;
    virtual void show_cur_exe_line() = 0;
    // Linear address of the caret line.
    virtual uint32_t caret_addr() const = 0;
    virtual void set_auto_follow(bool on) = 0;
    virtual bool auto_follow() const = 0;
    virtual void invalidate_window() = 0;
    // An instruction of `length` bytes at `address` is about to execute.
    virtual void opcode_begin(uint32_t address, unsigned length) = 0;

protected:
    ~IWndListing() = default;
};

class CListingManager final : public ICpuDebuggerUi {
public:
    explicit CListingManager(CDebugAdapter& debugger) : m_debugger(debugger) {}
    ~CListingManager();
    CListingManager(const CListingManager&) = delete;
    CListingManager& operator=(const CListingManager&) = delete;

    void add_window(IWndListing* w);
    // Removes the first entry equal to `w`.
    void remove_window(IWndListing* w);
    const std::vector<IWndListing*>& windows() const { return m_windows; }
    void invalidate_all();
    // Every window that shows `address` and follows the processor shows that line.
    void show_cur_exe_line_with(uint32_t address);

    // ICpuDebuggerUi
    void invalidate_listings() override { invalidate_all(); }
    void listing_opcode_begin(uint32_t linear, unsigned length) override;

private:
    void update_debugger();
    CDebugAdapter& m_debugger;
    std::vector<IWndListing*> m_windows;
};
