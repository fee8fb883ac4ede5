/*
 * Owns the main window's debugger panels. The constructor docks both register bars on the right,
 * hidden. command toggles the bars or opens windows in the frame's MDI area, and refresh pushes
 * the shell's processor into whichever bars are visible. Each request opens a new memory dump
 * window, which is freed when it closes. The I/O list is a single window held through a QPointer
 * and refilled on every request. session_opened gives the session's CMOS debugger a factory that
 * builds its Qt window.
 */
#include "ui/qt/debug_windows.h"

#include <QMdiArea>
#include <algorithm>
#include <QMdiSubWindow>

#include "cpu/cpu.h"
#include "debugger/cmos/cmos_debugger.h"
#include "ui/qt/cmos_window.h"
#include "ui/qt/debug_bars.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/memory_windows.h"
#include "vm/devices.h"
#include "vm/instrument.h"

CDebugWindows::CDebugWindows(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    m_reg_bar = new CRegBar(&frame);
    frame.addDockWidget(Qt::RightDockWidgetArea, m_reg_bar);
    m_reg_bar->hide();
    m_reg_editor = new CRegisterBar(&frame);
    frame.addDockWidget(Qt::RightDockWidgetArea, m_reg_editor);
    m_reg_editor->hide();
}

namespace {

// Shows a new window at `size`, inside the workspace where the cascade may have
// pushed it out.
void place(QMdiSubWindow* w, QSize size) {
    // The size is capped to the viewport first, so the position fix below can always fit the
    // window. The position is read only after show. Example: area 800x600, size 680x360, shown at
    // (300,100): 300+680 > 800, so x becomes 120.
    const QSize area = w->mdiArea()->viewport()->size();
    w->resize(std::min(size.width(), area.width()), std::min(size.height(), area.height()));
    w->show();
    QPoint at = w->pos();
    if (at.x() + w->width() > area.width()) at.setX(std::max(0, area.width() - w->width()));
    if (at.y() + w->height() > area.height()) at.setY(std::max(0, area.height() - w->height()));
    w->move(at);
}

}  // namespace

bool CDebugWindows::command(unsigned id) {
    switch (id) {
    case ID_BAR_REGISTERS:
        m_reg_bar->setVisible(!m_reg_bar->isVisible());
        // Refreshing right after the toggle gives a newly shown bar its contents at once, without
        // waiting for the idle refresh.
        refresh();
        return true;
    case ID_BAR_REGISTERS_NEW:
        // The size is reset only when a floating editor is about to be shown, so a docked editor
        // keeps its layout.
        if (!m_reg_editor->isVisible() && m_reg_editor->isFloating()) m_reg_editor->resize(320, 240);
        m_reg_editor->setVisible(!m_reg_editor->isVisible());
        refresh();
        return true;
    case ID_VIEW_MEMORY_DUMP:
        open_dump();
        return true;
    case ID_VIEW_IO_LIST: {
        // The QPointer turns null once WA_DeleteOnClose deletes the closed window, so the next
        // request builds a fresh one.
        if (!m_io_window) {
            auto* list = new CIoDevListFrame;
            m_io_window = m_frame.mdi()->addSubWindow(list);
            m_io_window->setAttribute(Qt::WA_DeleteOnClose);
            m_io_window->setWindowTitle(list->windowTitle());
            place(m_io_window, QSize(460, 400));
        }
        // The list is refilled on every request, so reopening it shows the current machine's
        // devices.
        io_list()->fill(m_frame.shell().machine().devices);
        m_io_window->show();
        m_frame.mdi()->setActiveSubWindow(m_io_window);
        return true;
    }
    default:
        return false;
    }
}

CIoDevListFrame* CDebugWindows::io_list() const {
    // This is null when no list window is open, or when the sub-window holds some other widget.
    return m_io_window ? qobject_cast<CIoDevListFrame*>(m_io_window->widget()) : nullptr;
}

CDumpMemFrame* CDebugWindows::open_dump() {
    auto* dump = new CDumpMemFrame(m_frame.shell());
    QMdiSubWindow* w = m_frame.mdi()->addSubWindow(dump);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(dump->windowTitle());
    place(w, QSize(680, 360));
    m_frame.mdi()->setActiveSubWindow(w);
    dump->body()->setFocus();
    return dump;
}

void CDebugWindows::fill_state(ShellState& state) const {
    state.bar_visible[ID_BAR_REGISTERS] = m_reg_bar->isVisible();
    state.bar_visible[ID_BAR_REGISTERS_NEW] = m_reg_editor->isVisible();
}

void CDebugWindows::refresh() {
    CShell& shell = m_frame.shell();
    CCpu* cpu = shell.machine().cpu;
    if (m_reg_bar->isVisible()) m_reg_bar->update_state(cpu);
    // Hidden bars are skipped. The editor accepts edits only when a processor exists and the shell
    // is not running.
    if (m_reg_editor->isVisible()) m_reg_editor->update_state(cpu, cpu && !shell.running());
}

void CDebugWindows::session_opened() {
    auto* cmos = dynamic_cast<CCmosVDebugger*>(
        m_frame.shell().machine().instrument->get_vdebugger_by_id(IDVD_CmosVirtualDebugger));
    if (!cmos) return;
    // The factory casts `parent` to QWidget, so the debugger must pass a QWidget or null there.
    cmos->set_view_factory([](CCmosVDebugger& debugger, void* parent) -> ICmosDebuggerView* {
        return new CCmosFrame(debugger, static_cast<QWidget*>(parent));
    });
}
