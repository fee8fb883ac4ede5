// The main window's debugger windows: the two register bars, the memory dump windows,
// the I/O device list and the CMOS debugger's window factory. The main window hands
// their commands and its idle refresh to this one object.
#pragma once

#include <QObject>
#include <QPointer>

#include "ui/commands.h"

class CMainFrame;
class CRegBar;
class CRegisterBar;
class CIoDevListFrame;
class CDumpMemFrame;
class QMdiSubWindow;

class CDebugWindows final : public QObject {
    Q_OBJECT
public:
    explicit CDebugWindows(CMainFrame& frame);

    // Runs `id` when it is one of these windows' commands.
    bool command(unsigned id);
    // The bars' visibility for the command rules.
    void fill_state(ShellState& state) const;
    // The idle refresh: the register bars follow the processor.
    void refresh();
    // A session opened: its CMOS debugger gets the window factory.
    void session_opened();

    CRegBar* register_bar() const { return m_reg_bar; }
    CRegisterBar* register_editor() const { return m_reg_editor; }
    // Opens a new memory dump window.
    CDumpMemFrame* open_dump();
    CIoDevListFrame* io_list() const;

private:
    CMainFrame& m_frame;
    CRegBar* m_reg_bar;
    CRegisterBar* m_reg_editor;
    QPointer<QMdiSubWindow> m_io_window;
};
