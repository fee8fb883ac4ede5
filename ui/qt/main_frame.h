// The main window: a multiple-document frame with the three toolbars, the menus and
// accelerators, the status panes and the title, all computed by the shell; the
// screen window and the frames and buttons that virtual debuggers register.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>

#include "ui/listing_manager.h"
#include "ui/qt/desktop_host.h"
#include "ui/shell.h"
#include "ui/user_interface.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolBar;
class CScreenFrame;
class CScreenView;
class CKeyBar;
class CKeyboardBar;
class CListingFrame;
class CDebugWindows;

class CMainFrame : public QMainWindow, public IUserInterface {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Opens a configuration; on failure a message box names the file and the reason
    // and the shell stays usable. Returns whether it opened.
    bool open_config(const QString& path);
    // Runs command `id` as a menu, button or key would (a disabled one does nothing).
    void command(unsigned id);
    QAction* action(unsigned id) const;
    // Recomputes the commands' states, the status panes and the title (the idle refresh).
    void refresh();

    CShell& shell() { return m_shell; }
    CDesktopHost& host() { return m_host; }
    CScreenView* screen_view() const;
    QMdiArea* mdi() const { return m_mdi; }
    QString port80_text() const;
    // The execution mode pane: empty without a machine.
    QString mode_text() const;
    void set_catalogue_dir(const QString& dir) { m_catalogue_dir = dir; }
    const QString& catalogue_dir() const { return m_catalogue_dir; }
    QString speed_text() const;
    QString count_text() const;
    CDebugWindows* debug_windows() const { return m_debug_windows; }

    // Opens "FILE" or "FILE@BASE" (BASE added to the listing's addresses) in a listing
    // window, with a progress dialog for long loads; null, with a message box naming
    // the file and the reason, when it cannot be read or its type is unknown.
    CListingFrame* open_listing(const QString& argument);
    CListingFrame* open_memory_disassembly();
    // The active child window when it is a listing window.
    CListingFrame* active_listing() const;
    CListingManager& listings() { return *m_listings; }

    // IUserInterface
    int add_toolbar_button(unsigned style, void* module, unsigned bitmap, IUIHandler* handler) override;
    void remove_toolbar_button(int id) override;
    int add_frame(IUIFrameChild* child) override;
    void remove_frame(int id) override;
    void show_frame(int id) override;
    void hide_frame(int id) override;
    bool is_frame_visible(int id) override;
    bool open_file_dialog(const char* filter, const char* initial, char* chosen, unsigned size) override;

    CKeyBar* key_bar() const { return m_key_bar; }
    CKeyboardBar* keyboard_bar() const { return m_keyboard_bar; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void create_actions();
    void create_menus();
    void create_toolbars();
    void create_status_bar();
    QAction* make_action(unsigned id, const QString& text, const QString& tip = {}, int icon = -1);

    void on_new_config();
    void on_open_config();
    // Shows the session options; on OK writes them to the record and the file.
    bool on_session_options();
    void close_session();
    void go(bool run);
    void on_break();
    void on_stop();
    void run_turn();
    bool create_screen();
    void destroy_screen();
    void update_title();
    // The special-key and keyboard bars and the external disassembler's commands.
    void create_key_bars();
    void press_key_bar(unsigned id);
    void poll_disasm_link();
    void on_disasm_link();
    void on_disasm_run();

    CShell m_shell;
    CDesktopHost m_host;
    IHostUI* m_previous_host;
    QMdiArea* m_mdi = nullptr;
    QPointer<CScreenFrame> m_screen;
    std::map<unsigned, QAction*> m_actions;
    QToolBar* m_session_bar = nullptr;
    QToolBar* m_debug_bar = nullptr;
    QToolBar* m_devices_bar = nullptr;
    QLabel* m_mode = nullptr;
    QLabel* m_port80 = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_count = nullptr;
    QTimer* m_idle = nullptr;
    QTimer* m_run = nullptr;
    bool m_in_turn = false;
    QString m_catalogue_dir;
    CKeyBar* m_key_bar = nullptr;
    CKeyboardBar* m_keyboard_bar = nullptr;
    CDebugWindows* m_debug_windows = nullptr;

    struct Button {
        IUIHandler* handler;
        QAction* action;
    };
    std::map<unsigned, Button> m_buttons;
    unsigned m_next_button_id = ID_FIRST_DEBUGGER_BUTTON;
    struct Frame {
        IUIFrameChild* child;
        QMdiSubWindow* window;
    };
    std::map<int, Frame> m_frames;
    int m_next_frame_id = 1;
    std::unique_ptr<CListingManager> m_listings;
};
