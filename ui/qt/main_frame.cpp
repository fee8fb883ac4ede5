/*
 * The emulator's main window: it builds the command actions, menus, toolbars, status panes and key
 * bars, and sends every command id through command(), which checks the shell's command rules
 * before acting. A 100 ms idle timer recomputes which commands are enabled, the status texts, the
 * listing frames and the debug windows, and polls the external disassembler link. A zero-interval
 * run timer drives the machine in bursts while it runs. The shell owns the session and the
 * machine; the screen frame exists while a machine does and goes after it. The window also hosts
 * debugger plugins, keeping the toolbar buttons and frames they add in m_buttons and m_frames
 * under ids it hands out.
 */
#include "ui/qt/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <chrono>

#include "config/external_disassembler.h"
#include "ui/key_bar.h"
#include "ui/qt/key_bars.h"
#include "ui/qt/listing_window.h"
#include "ui/qt/catalogue_dialogs.h"
#include "ui/qt/options_dialog.h"
#include "ui/qt/debug_windows.h"
#include "ui/qt/screen_view.h"
#include "vm/instrument.h"

namespace {

// A hosted debugger frame: its content fills it, and closing it only hides it (the
// debugger that registered it removes it).
class CUIFrame : public QMdiSubWindow {
public:
    // The child is only read here, for the window title in refresh_title.
    explicit CUIFrame(IUIFrameChild* child) : m_child(child) {}
    void refresh_title() { setWindowTitle(QString::fromUtf8(m_child->get_title())); }

protected:
    // Ignoring the event keeps the sub-window alive, so show_frame can bring it back later; only
    // remove_frame deletes it.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        hide();
    }

private:
    IUIFrameChild* m_child;
};

// The framework's command state as a debugger sees it.
class CActionCmdUI final : public IUICmdUI {
public:
    explicit CActionCmdUI(QAction* a) : m_action(a) {}
    void enable(bool on) override { m_action->setEnabled(on); }
    // The action turns checkable on first use, and any non-zero state counts as checked, so a
    // third, indeterminate state also shows as checked.
    void set_check(int state) override {
        m_action->setCheckable(true);
        m_action->setChecked(state != 0);
    }
    // There is no radio grouping: a radio state is just a check mark on this one action.
    void set_radio(bool on) override { set_check(on ? 1 : 0); }
    void set_text(const char* text) override { m_action->setText(QString::fromUtf8(text)); }

private:
    QAction* m_action;
};

// Steady-clock milliseconds cut to 32 bits, so the value wraps about every 49.7 days; sample_speed
// receives it as its time stamp.
uint32_t tick_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// The previous host is saved so the destructor can restore g_host_ui; the instrument gets this
// window as its user interface before any session can open.
CMainFrame::CMainFrame() : m_host(this), m_previous_host(g_host_ui) {
    setObjectName("main_frame");
    g_host_ui = &m_host;
    m_shell.machine().instrument->set_user_interface(this);
    m_catalogue_dir = QDir::currentPath();
    m_listings = std::make_unique<CListingManager>(m_shell.debugger());
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName("mdi");
    setCentralWidget(m_mdi);
    // create_key_bars must come after create_menus: it finds the "Панели инструментов" and
    // "Отладка" menus by their titles and appends its actions to them.
    create_actions();
    create_menus();
    create_toolbars();
    create_status_bar();
    create_key_bars();
    m_debug_windows = new CDebugWindows(*this);

    // w is null when no sub-window is active, and the screen view is then told it is inactive.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (m_screen) m_screen->view()->do_activate(w == m_screen);
    });
    // An application-wide filter sees every key before the widget it is meant for, which
    // eventFilter needs for Ctrl+F12.
    qApp->installEventFilter(this);

    // Wakes the refresh of the commands and the status bar ten times a second.
    m_idle = new QTimer(this);
    // Every tick refreshes the commands and also polls the disassembler link for step requests.
    m_idle->setInterval(100);
    connect(m_idle, &QTimer::timeout, this, &CMainFrame::refresh);
    connect(m_idle, &QTimer::timeout, this, &CMainFrame::poll_disasm_link);
    m_idle->start();
    // While the machine runs, every turn of the event loop runs one burst of slices.
    m_run = new QTimer(this);
    // A zero interval fires on each idle pass of the event loop; go(true) starts it, and the
    // session-closing paths or a false result from run_for stop it.
    m_run->setInterval(0);
    connect(m_run, &QTimer::timeout, this, &CMainFrame::run_turn);
    // Every action starts disabled in make_action, so this first refresh enables the ones the
    // rules allow without waiting 100 ms.
    refresh();
}

// The filter and the timers go first so that no key, refresh or run burst reaches a window being
// torn down. Listing frames are deleted before m_listings, which they are registered with, and the
// session closes before its screen is destroyed.
CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    m_run->stop();
    m_idle->stop();
    // Listing windows go before the manager they are registered with.
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (qobject_cast<CListingFrame*>(w)) delete w;
    // Hosted frames are deleted directly; their children are not told.
    for (auto& [id, f] : m_frames) delete f.window;
    m_frames.clear();
    m_shell.close_session();
    destroy_screen();
    m_shell.machine().instrument->set_user_interface(nullptr);
    g_host_ui = m_previous_host;
}

// The tip holds "status text\ntooltip": "Выход из программы\nВыход" gives the status tip "Выход из
// программы" and the tooltip "Выход". A tip with no newline sets only the status tip, and a
// negative icon means no icon. The action starts disabled until refresh applies command_state, and
// it is stored under id, replacing any earlier entry.
QAction* CMainFrame::make_action(unsigned id, const QString& text, const QString& tip, int icon) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString("cmd_%1").arg(id));
    const int nl = tip.indexOf('\n');
    if (nl >= 0) {
        a->setStatusTip(tip.left(nl));
        a->setToolTip(tip.mid(nl + 1));
    } else if (!tip.isEmpty()) {
        a->setStatusTip(tip);
    }
    if (icon >= 0) a->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
    a->setEnabled(false);
    // Menu items, toolbar buttons and shortcuts all arrive through command(id), so they pass the
    // same rule check.
    connect(a, &QAction::triggered, this, [this, id] { command(id); });
    m_actions[id] = a;
    return a;
}

void CMainFrame::create_actions() {
    make_action(ID_FILE_NEW_CONFIG, tr("&Создать конфигурацию"), {}, QStyle::SP_FileIcon);
    make_action(ID_FILE_OPEN_CONFIG, tr("&Открыть конфигурацию"), {}, QStyle::SP_DialogOpenButton);
    make_action(ID_FILE_CLOSE_CONFIG, tr("&Закрыть конфигурацию"));
    make_action(ID_SESSION_OPTIONS, tr("Параметры &сессии..."), {}, QStyle::SP_FileDialogDetailedView);
    // make_action returns the action, so the shortcut can be chained onto it.
    make_action(ID_APP_EXIT, tr("Выход"), tr("Выход из программы\nВыход"))->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    make_action(ID_APP_ABOUT, tr("О программе..."), tr("Информация о программе, версии и авторских правах\nО программе"));
    make_action(ID_DEBUG_GO, tr("Непрерывный режим"), tr("Начать или продолжить текущий сеанс\nНачать сеанс (F5)"),
                QStyle::SP_MediaPlay)
        ->setShortcut(Qt::Key_F5);
    make_action(ID_DEBUG_STEP_INTO, tr("Шаг с заходом"), tr("Сделать шаг с заходом в подпрограмму\nШаг с заходом (F11)"),
                QStyle::SP_ArrowDown)
        ->setShortcut(Qt::Key_F11);
    make_action(ID_DEBUG_BREAK, tr("&Перейти в пошаговый режим"),
                tr("Остановить текущий сеанс; перейти в пошаговый режим\nПауза"), QStyle::SP_MediaPause);
    make_action(ID_DEBUG_STOP, tr("&Остановить"), tr("Закончить текущий сеанс\nКонец сеанса (Shift+F5)"),
                QStyle::SP_MediaStop)
        ->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    make_action(ID_DEBUG_STEP_OVER, tr("Шаг без захода"),
                tr("Сделать шаг без захода в подпрограмму\nШаг без захода (F10)"), QStyle::SP_ArrowRight)
        ->setShortcut(Qt::Key_F10);
    make_action(ID_DEBUG_RUN_TO_CURSOR, tr("Исполнить до курсора"), tr("Выполнить до курсора\nВыполнить до курсора (Ctrl+F10)"),
                QStyle::SP_MediaSeekForward)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F10));
    // The keypad modifier is part of the combination, so only the asterisk on the numeric keypad,
    // held with Alt, triggers it.
    make_action(ID_DEBUG_SHOW_NEXT, tr("Показать текущий адрес"),
                tr("Сделать видимой текущую строку\nТекущая строка (Alt+Num*)"), QStyle::SP_ArrowForward)
        ->setShortcut(QKeySequence(QKeyCombination(Qt::AltModifier | Qt::KeypadModifier, Qt::Key_Asterisk)));
    make_action(ID_DEBUG_TOGGLE_BREAKPOINT, tr("Добавить/удалить контрольную точку"),
                tr("Вставить или удалить контрольную точку\nКонтрольная точка (F9)"), QStyle::SP_DialogApplyButton)
        ->setShortcut(Qt::Key_F9);
    make_action(ID_DEBUG_BREAKPOINTS, tr("Все контрольные точки..."),
                tr("Показать окно управления контрольными точками\nВсе контрольные точки (Alt+F9)"),
                QStyle::SP_FileDialogListView)
        ->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F9));
    make_action(ID_DEBUG_TRACE, tr("Сбор трассы"), tr("Запись трассы исполнения программы в файл\nСбор трассы"),
                QStyle::SP_FileDialogInfoView);
    make_action(ID_DEBUG_EVENTS_OFF, tr("Отключение отладочных событий"),
                tr("Включить или выключить отслеживание отладочных событий\nОтключение отладочных событий"),
                QStyle::SP_DialogNoButton);
    make_action(ID_VIEW_MEMORY_DUMP, tr("Оперативная память"),
                tr("Показать или скрыть окно оперативной памяти\nОперативная память (дамп)"), QStyle::SP_DriveHDIcon);
    make_action(ID_VIEW_MEMORY_DISASM, tr("Дизассемблер"), tr("Дизассемблировать фрагмент памяти\nДизассемблер (память)"),
                QStyle::SP_FileDialogContentsView);
    make_action(ID_VIEW_OPEN_LISTING, tr("Загрузить листинг..."),
                tr("Открыть файл с дизассемблерным листингом\nДизассемблер (файл)"), QStyle::SP_DirOpenIcon);
    make_action(ID_BAR_REGISTERS, tr("Регистры ЦПУ"), tr("Показать или скрыть окно регистров ЦП\nРегистры ЦП"),
                QStyle::SP_ComputerIcon);
    make_action(ID_BAR_SPECIAL_KEYS, tr("Специальные клавиши"),
                tr("Показать или скрыть окно для ввода специальных клавиш\nКлавиши"), QStyle::SP_DesktopIcon);
    make_action(ID_BAR_SESSION, tr("Панель инструментов \"Сессия\""));
    make_action(ID_BAR_DEBUG, tr("Отладка"),
                tr("Показать или скрыть панель инструментов \"Отладка\"\nПанель инструментов \"Отладка\""));
    make_action(ID_BAR_DEVICES, tr("Устройства"),
                tr("Показать или скрыть панель инструментов \"Устройства\"\nПанель инструментов \"Устройства\""));
    make_action(ID_BAR_STATUS, tr("Строка состояния"), tr("Показать или скрыть строку состояния\nСтрока состояния"));
    make_action(ID_WINDOW_CASCADE, tr("Каскад"), tr("Расположить окна каскадом\nКаскад"));
    make_action(ID_WINDOW_TILE, tr("Без наложения"), tr("Расположить окна без наложения\nБез наложения"));
    make_action(ID_WINDOW_ARRANGE, tr("Упорядочить пиктограммы"), tr("Упорядочить пиктограммы\nУпорядочить пиктограммы"));
    make_action(ID_HELP_INDEX, tr("Вызов справки"), tr("Вызов справки\nСправка"))->setShortcut(Qt::Key_F1);
    make_action(ID_BAR_REGISTERS_NEW, tr("Редактор регистров"),
                tr("Показать или скрыть окно изменения регистров ЦП\nРедактор регистров"));
    make_action(ID_VIEW_IO_LIST, tr("Устройства ввода-вывода"),
                tr("Показать порты ввода-вывода устройств машины\nУстройства ввода-вывода"));
}

// create_key_bars matches these titles, so "Панели инструментов" and "Отладка" must stay identical
// there.
void CMainFrame::create_menus() {
    QMenu* file = menuBar()->addMenu(tr("Файл"));
    file->addAction(action(ID_FILE_NEW_CONFIG));
    file->addAction(action(ID_FILE_OPEN_CONFIG));
    file->addAction(action(ID_FILE_CLOSE_CONFIG));
    file->addSeparator();
    file->addAction(action(ID_APP_EXIT));

    // The Debug menu names the debugger's commands; its items carry them.
    QMenu* debug = menuBar()->addMenu(tr("Отладка"));
    for (unsigned id : {ID_DEBUG_GO, ID_DEBUG_STOP, ID_DEBUG_BREAK, ID_DEBUG_TOGGLE_BREAKPOINT})
        debug->addAction(action(id));
    debug->addSeparator();
    for (unsigned id : {ID_DEBUG_STEP_INTO, ID_DEBUG_STEP_OVER, ID_DEBUG_RUN_TO_CURSOR}) debug->addAction(action(id));
    debug->addSeparator();
    for (unsigned id : {ID_BAR_REGISTERS, ID_VIEW_MEMORY_DUMP, ID_VIEW_MEMORY_DISASM, ID_VIEW_OPEN_LISTING})
        debug->addAction(action(id));
    debug->addSeparator();
    debug->addAction(action(ID_DEBUG_SHOW_NEXT));
    debug->addSeparator();
    debug->addAction(action(ID_BAR_REGISTERS_NEW));
    debug->addAction(action(ID_VIEW_IO_LIST));

    QMenu* view = menuBar()->addMenu(tr("Вид"));
    QMenu* bars = view->addMenu(tr("Панели инструментов"));
    bars->addAction(action(ID_BAR_DEBUG));
    bars->addAction(action(ID_BAR_DEVICES));
    view->addAction(action(ID_BAR_STATUS));
    view->addSeparator();
    view->addAction(action(ID_SESSION_OPTIONS));
    // This item is not in m_actions, so refresh never enables it.
    QAction* prefs = view->addAction(tr("&Настройки программы..."));
    prefs->setEnabled(false);

    QMenu* window = menuBar()->addMenu(tr("Окно"));
    for (unsigned id : {ID_WINDOW_CASCADE, ID_WINDOW_TILE, ID_WINDOW_ARRANGE}) window->addAction(action(id));

    QMenu* help = menuBar()->addMenu(tr("Справка"));
    help->addAction(action(ID_HELP_INDEX));
    help->addSeparator();
    help->addAction(action(ID_APP_ABOUT));
}

// In the id lists passed to fill, a 0 stands for a separator.
void CMainFrame::create_toolbars() {
    m_session_bar = addToolBar(tr("Сессия"));
    m_session_bar->setObjectName("bar_session");
    m_debug_bar = addToolBar(tr("Отладка"));
    m_debug_bar->setObjectName("bar_debug");
    m_devices_bar = addToolBar(tr("Устройства"));
    m_devices_bar->setObjectName("bar_devices");
    for (QToolBar* bar : {m_session_bar, m_debug_bar, m_devices_bar}) bar->setIconSize(QSize(16, 16));
    auto fill = [this](QToolBar* bar, std::initializer_list<unsigned> ids) {
        for (unsigned id : ids) {
            if (id == 0)
                bar->addSeparator();
            else
                bar->addAction(action(id));
        }
    };
    fill(m_session_bar, {ID_FILE_NEW_CONFIG, ID_FILE_OPEN_CONFIG, 0, ID_SESSION_OPTIONS});
    fill(m_debug_bar, {ID_DEBUG_EVENTS_OFF, ID_DEBUG_TRACE, 0, ID_DEBUG_TOGGLE_BREAKPOINT, ID_DEBUG_GO, ID_DEBUG_BREAK, 0,
                       ID_DEBUG_STOP, 0, ID_DEBUG_STEP_INTO, ID_DEBUG_STEP_OVER, ID_DEBUG_RUN_TO_CURSOR,
                       ID_DEBUG_SHOW_NEXT, 0, ID_BAR_REGISTERS, ID_VIEW_MEMORY_DUMP, ID_VIEW_MEMORY_DISASM,
                       ID_VIEW_OPEN_LISTING, ID_DEBUG_BREAKPOINTS});
    // The devices bar starts with the special-keys button; add_toolbar_button appends debugger
    // buttons after it.
    fill(m_devices_bar, {ID_BAR_SPECIAL_KEYS});
}

// Each pane's minimum width is the sample's advance plus 8 px, so "0000000000 оп/с" reserves room
// for a ten-digit rate. Permanent widgets sit at the right end of the status bar.
void CMainFrame::create_status_bar() {
    // The sample texts fix the panes' widths.
    auto pane = [this](const char* name, const QString& sample) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(sample) + 8);
        statusBar()->addPermanentWidget(label);
        return label;
    };
    m_mode = pane("pane_mode", tr("Пошаговый режим"));
    m_port80 = pane("pane_port80", tr("Port 80 = 0000"));
    m_speed = pane("pane_speed", tr("0000000000 оп/с"));
    m_count = pane("pane_count", tr("000000000000 оп"));
}

// Built-in actions are looked up first, then debugger buttons; an unknown id gives nullptr, and
// command() then does nothing.
QAction* CMainFrame::action(unsigned id) const {
    auto it = m_actions.find(id);
    if (it != m_actions.end()) return it->second;
    auto b = m_buttons.find(id);
    return b != m_buttons.end() ? b->second.action : nullptr;
}

CScreenView* CMainFrame::screen_view() const { return m_screen ? m_screen->view() : nullptr; }
QString CMainFrame::port80_text() const { return m_port80->text(); }
QString CMainFrame::mode_text() const { return m_mode->text(); }
QString CMainFrame::speed_text() const { return m_speed->text(); }
QString CMainFrame::count_text() const { return m_count->text(); }

// Builds one ShellState from the shell and adds the window's own facts: listing focus, bar
// visibility and the debug windows' part. Each built-in action then takes its enabled, checkable
// and checked flags from command_state. Each debugger button instead asks its handler through
// CActionCmdUI.
void CMainFrame::refresh() {
    ShellState s = m_shell.state(m_screen != nullptr);
    s.listing_focused = active_listing() != nullptr;
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (auto* l = qobject_cast<CListingFrame*>(w)) l->refresh();
    s.bar_visible[ID_BAR_SESSION] = m_session_bar->isVisible();
    s.bar_visible[ID_BAR_DEBUG] = m_debug_bar->isVisible();
    s.bar_visible[ID_BAR_DEVICES] = m_devices_bar->isVisible();
    s.bar_visible[ID_BAR_STATUS] = statusBar()->isVisible();
    s.bar_visible[ID_BAR_SPECIAL_KEYS] = m_key_bar->isVisible();
    s.bar_visible[ID_BAR_KEYBOARD] = m_keyboard_bar->isVisible();
    m_key_bar->set_buttons_enabled(key_bar_enabled(s));
    // The debug windows fill their part of the state before the loop below, so command_state sees
    // it.
    m_debug_windows->fill_state(s);
    for (auto& [id, a] : m_actions) {
        const CommandUIState c = command_state(id, s);
        a->setEnabled(c.enabled);
        a->setCheckable(c.checkable);
        // Only checkable actions receive a checked value; other actions keep their old flag, which
        // is not shown.
        if (c.checkable) a->setChecked(c.checked);
    }
    for (auto& [id, b] : m_buttons) {
        CActionCmdUI ui(b.action);
        b.handler->on_update_cmd_ui(id, &ui);
        // A handler learns its button's id only once the button exists: ask again.
        char tip[256] = {};
        // The zeroed 256-byte buffer keeps the text terminated when the handler writes less; the
        // tooltip is cut to 79 characters.
        if (b.handler->get_tooltip_text(id, tip, sizeof tip)) b.action->setToolTip(QString::fromUtf8(tip).left(79));
    }
    m_port80->setText(QString::fromStdString(format_port80(tr("Port 80 = %04X").toStdString(), m_shell.port80())));
    uint64_t speed = 0;
    // The speed pane changes only when sample_speed reports a new sample, so between samples it
    // keeps the last rate.
    if (m_shell.sample_speed(tick_ms(), &speed))
        m_speed->setText(QString::fromStdString(format_count(tr("%10ld оп/с").toStdString(), speed)));
    m_count->setText(QString::fromStdString(format_count(tr("%12ld оп").toStdString(), m_shell.sampler().op_count)));
    // With no machine the mode pane is empty rather than showing "Пошаговый режим".
    if (!m_shell.has_machine())
        m_mode->clear();
    else
        m_mode->setText(m_shell.running() ? tr("Исполнение") : tr("Пошаговый режим"));
    m_debug_windows->refresh();
    update_title();
}

void CMainFrame::update_title() {
    setWindowTitle(QString::fromStdString(m_shell.title(tr("Emulator ZEL").toStdString())));
}

// Ids below ID_FIRST_DEBUGGER_BUTTON are built-in and are checked against a fresh state, because a
// shortcut can fire between two idle refreshes. Debugger button ids skip the check and go to their
// handler. Every path ends in refresh, so the window shows the command's effect at once.
void CMainFrame::command(unsigned id) {
    QAction* a = action(id);
    if (!a) return;
    if (id < ID_FIRST_DEBUGGER_BUTTON) {
        // Run only what the rules allow at this moment (a key may come before a refresh).
        ShellState s = m_shell.state(m_screen != nullptr);
        s.listing_focused = active_listing() != nullptr;
        if (!command_state(id, s).enabled) return;
    }
    switch (id) {
    case ID_FILE_NEW_CONFIG: on_new_config(); break;
    case ID_FILE_OPEN_CONFIG: on_open_config(); break;
    case ID_FILE_CLOSE_CONFIG: close_session(); break;
    case ID_SESSION_OPTIONS: on_session_options(); break;
    case ID_APP_EXIT: close(); break;
    case ID_APP_ABOUT:
        QMessageBox::about(this, tr("О программе"),
                           tr("<b style='font-size:20pt'>Emulator ZEL</b><p>A PC emulator and firmware debugger for "
                              "BIOS developers.</p><p>Built %1.</p>")
                               .arg(QStringLiteral(__DATE__)));
        break;
    case ID_DEBUG_GO: go(true); break;
    case ID_DEBUG_STEP_INTO: go(false); break;
    // arm_step_over's boolean chooses between go(true), a continuous run, and go(false), a single
    // step_slice.
    case ID_DEBUG_STEP_OVER: go(m_shell.debugger().arm_step_over()); break;
    case ID_DEBUG_BREAK: on_break(); break;
    case ID_DEBUG_STOP: on_stop(); break;
    case ID_DEBUG_EVENTS_OFF: m_shell.toggle_events_disabled(); break;
    case ID_VIEW_OPEN_LISTING: {
        const QString path = QFileDialog::getOpenFileName(this, tr("Загрузить листинг"), m_catalogue_dir,
                                                          tr("Листинги (*.lst);;Все файлы (*)"));
        if (!path.isEmpty()) open_listing(path);
        break;
    }
    case ID_VIEW_MEMORY_DISASM: open_memory_disassembly(); break;
    // Toggling a breakpoint, showing the next line and running to the cursor all need an active
    // listing window; without one they do nothing, but refresh still runs.
    case ID_DEBUG_TOGGLE_BREAKPOINT:
        if (CListingFrame* l = active_listing()) l->view()->toggle_breakpoint_at_caret();
        break;
    case ID_DEBUG_SHOW_NEXT:
        if (CListingFrame* l = active_listing()) l->view()->show_cur_exe_line();
        break;
    case ID_DEBUG_RUN_TO_CURSOR:
        if (CListingFrame* l = active_listing()) {
            // The run-to target is armed before go(true) starts the run timer.
            m_shell.debugger().run_to(l->view()->caret_addr());
            go(true);
        }
        break;
    case ID_BAR_SESSION: m_session_bar->setVisible(!m_session_bar->isVisible()); break;
    case ID_BAR_DEBUG: m_debug_bar->setVisible(!m_debug_bar->isVisible()); break;
    case ID_BAR_DEVICES: m_devices_bar->setVisible(!m_devices_bar->isVisible()); break;
    case ID_BAR_STATUS: statusBar()->setVisible(!statusBar()->isVisible()); break;
    case ID_BAR_SPECIAL_KEYS: m_key_bar->setVisible(!m_key_bar->isVisible()); break;
    case ID_BAR_KEYBOARD: m_keyboard_bar->setVisible(!m_keyboard_bar->isVisible()); break;
    case ID_IDA_LINK: on_disasm_link(); break;
    case ID_IDA_RUN: on_disasm_run(); break;
    case ID_WINDOW_CASCADE: m_mdi->cascadeSubWindows(); break;
    case ID_WINDOW_TILE: m_mdi->tileSubWindows(); break;
    // Arrange tiles the windows just as Tile does.
    case ID_WINDOW_ARRANGE: m_mdi->tileSubWindows(); break;
    case ID_BAR_REGISTERS:
    case ID_BAR_REGISTERS_NEW:
    case ID_VIEW_MEMORY_DUMP:
    // Register, memory-dump and I/O windows are handled by CDebugWindows.
    case ID_VIEW_IO_LIST: m_debug_windows->command(id); break;
    default: {
        auto b = m_buttons.find(id);
        // A debugger button's handler gets its id and 0 as the second argument.
        if (b != m_buttons.end()) b->second.handler->on_command(id, 0);
        break;
    }
    }
    refresh();
}

// The run timer stops first so run_turn cannot enter a machine that is closing. The catalogue
// folder moves to the configuration's folder only on success, and only then are the debug windows
// told a session opened.
bool CMainFrame::open_config(const QString& path) {
    m_run->stop();
    std::string reason;
    // The machine goes before its screen window: the adapter draws on the window.
    m_shell.close_session();
    destroy_screen();
    const bool ok = m_shell.open_session(path.toStdString(), &reason);
    if (!ok)
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              tr("Не открывается конфигурация '%1':\n%2").arg(path, QString::fromStdString(reason)));
    else
        m_catalogue_dir = QFileInfo(path).absolutePath();
    if (ok) m_debug_windows->session_opened();
    refresh();
    return ok;
}

// The dialog has three answers: Cancelled does nothing, Open opens the chosen path, and any other
// answer creates a new configuration. The folder is remembered for Open and for New.
void CMainFrame::on_open_config() {
    CSelectVMDlg dialog(m_catalogue_dir, this);
    dialog.exec();
    if (dialog.answer() == CSelectVMDlg::Cancelled) return;
    m_catalogue_dir = dialog.folder();
    if (dialog.answer() == CSelectVMDlg::Open)
        open_config(dialog.chosen_path());
    else
        on_new_config();
}

// The old session and its screen are closed before the new one is created, whether or not creation
// then succeeds.
void CMainFrame::on_new_config() {
    CCreateVMDlg dialog(m_catalogue_dir, this);
    if (dialog.exec() != QDialog::Accepted) return;
    m_catalogue_dir = dialog.folder();
    const QString path = dialog.path();
    m_run->stop();
    m_shell.close_session();
    destroy_screen();
    std::string reason;
    if (!m_shell.new_session(path.toStdString(), &reason)) {
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              tr("Не создаётся конфигурация '%1':\n%2").arg(path, QString::fromStdString(reason)));
        return;
    }
    m_debug_windows->session_opened();
    // A new configuration starts with its options; only OK writes them.
    on_session_options();
}

// Returns false with no session or on Cancel. Otherwise the dialog's data goes into g_vm_options
// and it returns true, even when saving fails; that failure lists each unsaved key on its own
// line.
bool CMainFrame::on_session_options() {
    if (!m_shell.session_open()) return false;
    CSessionOptionsDlg dialog(g_vm_options, host_options_env(m_shell.path()), this);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.data().apply(g_vm_options);
    std::vector<std::string> unsaved;
    if (!g_vm_options.save_vm_configuration(&unsaved)) {
        QString keys;
        for (const std::string& k : unsaved) keys += "\n" + QString::fromStdString(k);
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              tr("Не записываются параметры в '%1':").arg(QString::fromStdString(m_shell.path())) + keys);
    }
    refresh();
    return true;
}

// The timer stops, then the machine closes, then its screen, in the same order as open_config.
void CMainFrame::close_session() {
    m_run->stop();
    m_shell.close_session();
    destroy_screen();
}

// Does nothing when the screen exists and always returns true. The frame's size minus the view's
// size is the frame's border, and adding 640x480 gives the view that area: a 300x250 frame around
// a 280x210 view becomes 660x520.
bool CMainFrame::create_screen() {
    if (m_screen) return true;
    auto* frame = new CScreenFrame;
    m_mdi->addSubWindow(frame);
    frame->resize(frame->size() - frame->view()->size() + QSize(640, 480));
    frame->show();
    m_mdi->setActiveSubWindow(frame);
    frame->view()->setFocus();
    m_screen = frame;
    return true;
}

// m_screen is cleared before the frame is torn down, so handlers that run meanwhile, such as the
// subWindowActivated one, already see no screen.
void CMainFrame::destroy_screen() {
    if (!m_screen) return;
    CScreenFrame* frame = m_screen;
    m_screen = nullptr;
    frame->view()->do_activate(false);
    frame->allow_close();
    m_mdi->removeSubWindow(frame);
    delete frame;
}

// When no machine exists yet, the screen is created first because the shell needs its view's
// model. If go does not return Created, the screen is removed again and the error, if not empty,
// is shown.
void CMainFrame::go(bool run) {
    const bool fresh = !m_shell.has_machine();
    if (fresh) create_screen();
    std::string error;
    const CreateResult r = m_shell.go(run, m_screen ? &m_screen->view()->model() : nullptr, &error);
    if (r != CreateResult::Created) {
        destroy_screen();
        if (!error.empty()) QMessageBox::critical(this, tr("Emulator ZEL"), QString::fromStdString(error));
        return;
    }
    if (run)
        m_run->start();
    else
        m_shell.step_slice();
}

// The run timer keeps firing; run_turn stops it once run_for returns false.
void CMainFrame::on_break() { m_shell.break_execution(); }

void CMainFrame::on_stop() {
    m_run->stop();
    m_shell.stop();
    destroy_screen();
}

// m_in_turn stops the timer, firing inside a nested event loop, from starting a second burst
// within the first. in_dialog covers a dialog shown from a slice. When run_for returns false, the
// timer stops and the window refreshes at once instead of waiting for the idle tick.
void CMainFrame::run_turn() {
    // A dialog opened from inside a slice (a panic) runs its own event loop: the
    // machine must not be entered again from there.
    if (m_in_turn || m_host.in_dialog) return;
    m_in_turn = true;
    const bool still = m_shell.run_for(20);
    m_in_turn = false;
    if (!still) {
        m_run->stop();
        refresh();
    }
}

// Asks only while a machine exists; any answer but Yes leaves the window open and the session
// untouched.
void CMainFrame::closeEvent(QCloseEvent* e) {
    if (m_shell.has_machine()) {
        const auto answer = QMessageBox::question(
            this, tr("ZEL Quit Confirmation"), tr("Virtual machine is running. Do you really want to stop session and quit?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            e->ignore();
            return;
        }
    }
    close_session();
    e->accept();
}

void CMainFrame::changeEvent(QEvent* e) {
    // The screen view learns when the whole main window gains or loses activation, not only when
    // its sub-window changes.
    if (e->type() == QEvent::ActivationChange && m_screen) m_screen->view()->do_activate(isActiveWindow());
    QMainWindow::changeEvent(e);
}

// Only with a screen present does Ctrl+F12 act and get consumed: on the active screen it toggles
// capture, otherwise it activates the screen and focuses it. Auto-repeated presses are not
// consumed, so holding the keys flips capture only once.
bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
    // Ctrl+F12 is checked before anything else, whichever window the key is for.
    if (e->type() == QEvent::KeyPress && m_screen) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_F12 && (k->modifiers() & Qt::ControlModifier) && !k->isAutoRepeat()) {
            if (m_mdi->activeSubWindow() == m_screen) {
                m_screen->view()->toggle_capture();
            } else {
                m_mdi->setActiveSubWindow(m_screen);
                m_screen->view()->setFocus();
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// Ids come from m_next_button_id, counting up; the first and second arguments are unused. The
// label "#id" is only a placeholder beside the icon. Unlike make_action, the action is left as Qt
// creates it, enabled, until the next refresh asks its handler.
int CMainFrame::add_toolbar_button(unsigned, void*, unsigned bitmap, IUIHandler* handler) {
    const unsigned id = m_next_button_id++;
    auto* a = new QAction(QString("#%1").arg(id), this);
    a->setObjectName(QString("cmd_%1").arg(id));
    // The media debuggers' pictures: 224 and 225 floppy A: and B:, 228 the CD-ROM.
    const QStyle::StandardPixmap icon = bitmap == 224 || bitmap == 225 ? QStyle::SP_DriveFDIcon
                                        : bitmap == 228                ? QStyle::SP_DriveCDIcon
                                                                       : QStyle::SP_DesktopIcon;
    a->setIcon(style()->standardIcon(icon));
    char tip[256] = {};
    if (handler->get_tooltip_text(id, tip, sizeof tip)) a->setToolTip(QString::fromUtf8(tip).left(79));
    connect(a, &QAction::triggered, this, [this, id] { command(id); });
    m_buttons[id] = Button{handler, a};
    m_devices_bar->addAction(a);
    return static_cast<int>(id);
}

// An unknown id is ignored; otherwise the action leaves the devices bar and is deleted.
void CMainFrame::remove_toolbar_button(int id) {
    auto it = m_buttons.find(static_cast<unsigned>(id));
    if (it == m_buttons.end()) return;
    m_devices_bar->removeAction(it->second.action);
    delete it->second.action;
    m_buttons.erase(it);
}

// The child builds its content with the frame as parent; if get_handle returns null, the frame
// gets no content widget. The returned id comes from m_next_frame_id and keys m_frames.
int CMainFrame::add_frame(IUIFrameChild* child) {
    auto* frame = new CUIFrame(child);
    // The content is created inside the frame and then fills it.
    child->create_child(0, 0, frame);
    if (auto* content = static_cast<QWidget*>(child->get_handle())) frame->setWidget(content);
    frame->refresh_title();
    m_mdi->addSubWindow(frame);
    frame->show();
    const int id = m_next_frame_id++;
    m_frames[id] = Frame{child, frame};
    return id;
}

// An unknown id is ignored; the sub-window is removed from the area before it is deleted.
void CMainFrame::remove_frame(int id) {
    auto it = m_frames.find(id);
    if (it == m_frames.end()) return;
    m_mdi->removeSubWindow(it->second.window);
    delete it->second.window;
    m_frames.erase(it);
}

void CMainFrame::show_frame(int id) {
    auto it = m_frames.find(id);
    if (it == m_frames.end()) return;
    it->second.window->show();
    m_mdi->setActiveSubWindow(it->second.window);
}

void CMainFrame::hide_frame(int id) {
    auto it = m_frames.find(id);
    if (it == m_frames.end()) return;
    // When the frame being hidden is the active one, the next sub-window is activated first, so
    // activation does not stay on a hidden window.
    if (m_mdi->activeSubWindow() == it->second.window) m_mdi->activateNextSubWindow();
    it->second.window->hide();
}

bool CMainFrame::is_frame_visible(int id) {
    auto it = m_frames.find(id);
    return it != m_frames.end() && it->second.window->isVisible();
}

// The filter is split on '|' into description/pattern pairs, and only non-empty descriptions are
// kept, with "(*.*)" turned into "(*)". "Text (*.a)|*.a|All Files (*.*)|*.*||" becomes "Text
// (*.a);;All Files (*)", and the trailing empty pair is skipped. Returns false on Cancel, on a
// null buffer, or when the UTF-8 path plus its terminator does not fit in size bytes.
bool CMainFrame::open_file_dialog(const char* filter, const char* initial, char* chosen, unsigned size) {
    // "Text (*.a)|*.a|All Files (*.*)|*.*||": the descriptions carry the patterns;
    // "*.*" means every file.
    QStringList filters;
    const QStringList parts = QString::fromUtf8(filter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) filters << QString(parts[i]).replace("(*.*)", "(*)");
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString::fromUtf8(initial ? initial : ""), filters.join(";;"));
    const QByteArray bytes = path.toUtf8();
    if (path.isEmpty() || !chosen || static_cast<unsigned>(bytes.size()) >= size) return false;
    memcpy(chosen, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return true;
}

void CMainFrame::create_key_bars() {
    m_key_bar = new CKeyBar(this, [this](unsigned id) { press_key_bar(id); });
    m_keyboard_bar = new CKeyboardBar(this);
    // These three actions are made here, after the menus, so they are in m_actions and refresh
    // manages them like the others.
    make_action(ID_BAR_KEYBOARD, tr("Клавиатура"), tr("Показать или скрыть клавиатуру\nКлавиатура"));
    make_action(ID_IDA_RUN, tr("Запустить дизассемблер"), tr("Запустить внешний дизассемблер\nДизассемблер"));
    make_action(ID_IDA_LINK, tr("Связать с дизассемблером..."),
                tr("Запустить внешний дизассемблер, следящий за текущей командой\nСвязь с дизассемблером"));
    // findChildren searches recursively, so it also finds the "Панели инструментов" submenu under
    // "Вид".
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        if (menu->title() == tr("Панели инструментов")) {
            menu->addAction(action(ID_BAR_SPECIAL_KEYS));
            menu->addAction(action(ID_BAR_KEYBOARD));
        } else if (menu->title() == tr("Отладка")) {
            menu->addSeparator();
            menu->addAction(action(ID_IDA_RUN));
            menu->addAction(action(ID_IDA_LINK));
        }
    }
}

void CMainFrame::press_key_bar(unsigned id) {
    ShellState s = m_shell.state(m_screen != nullptr);
    // Key-bar presses are dropped when the rules disable the key bar or there is no screen model
    // to send them to.
    if (!key_bar_enabled(s) || !m_screen) return;
    press_key_bar_button(m_screen->view()->model(), id);
}

// At most one request is taken per idle tick, and it goes through command() so the same rule check
// applies as for a key press.
void CMainFrame::poll_disasm_link() {
    switch (m_shell.take_disasm_request()) {
    case CDisasmLink::Request::StepOver: command(ID_DEBUG_STEP_OVER); break;
    case CDisasmLink::Request::StepInto: command(ID_DEBUG_STEP_INTO); break;
    case CDisasmLink::Request::None: break;
    }
}

// Cancelling the database dialog starts nothing; otherwise the external program gets the chosen
// database as its only argument.
void CMainFrame::on_disasm_link() {
    const std::string program = external_disassembler_path();
    const QString database = QFileDialog::getOpenFileName(this, tr("Связать с дизассемблером"), QString(),
                                                          tr("IDA Database (*.idb);;All Files (*)"));
    if (database.isEmpty()) return;
    std::string why;
    if (!m_shell.disasm_link().start(program, {database.toStdString()}, &why))
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              tr("Can't start IDA executable") + "\n" + QString::fromStdString(why));
}

void CMainFrame::on_disasm_run() {
    std::string why;
    if (!m_shell.disasm_link().run_unlinked(external_disassembler_path(), &why))
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              tr("Can't start IDA executable") + "\n" + QString::fromStdString(why));
}

// Null when no sub-window is active or the active one is not a listing frame.
CListingFrame* CMainFrame::active_listing() const { return qobject_cast<CListingFrame*>(m_mdi->activeSubWindow()); }

// The argument is split into a file name and a base shift; a malformed argument is reported and
// nothing opens.
CListingFrame* CMainFrame::open_listing(const QString& argument) {
    std::string file, why;
    uint32_t base = 0;
    if (!split_listing_argument(argument.toStdString(), &file, &base, &why)) {
        QMessageBox::critical(this, tr("Emulator ZEL"), tr("Не открывается файл %1:\n%2").arg(argument, QString::fromStdString(why)));
        return nullptr;
    }
    auto listing = std::make_unique<CListing>();
    // A long load shows its progress and can be stopped; what was read stays.
    QProgressDialog progress(tr("Чтение листинга %1").arg(QString::fromStdString(file)), tr("Стоп"), 0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    // Loads that finish within 500 ms never show the dialog.
    progress.setMinimumDuration(500);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const long lines = listing->load(file, ListingType::Unknown, &why, [&progress](uint64_t done, uint64_t total) {
        // Progress is scaled to 0..1000: 250 of 1000 bytes read shows 250, and a zero total shows
        // 0. processEvents lets the Stop button work, and returning false ends the load.
        progress.setValue(total ? static_cast<int>(done * 1000 / total) : 0);
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    QApplication::restoreOverrideCursor();
    // The progress dialog is closed before any message box below appears.
    progress.reset();
    if (lines < 0) {
        QMessageBox::critical(this, tr("Emulator ZEL"),
                              why == "Unable detect listing type"
                                  ? tr("Unable detect listing type") + "\n" + QString::fromStdString(file)
                                  : tr("Не открывается файл %1:\n%2").arg(QString::fromStdString(file), QString::fromStdString(why)));
        return nullptr;
    }
    const uint32_t first = listing->load_address();
    // A shift applies only when it is non-zero and the listing has a first address. first + base
    // must not pass NO_ADDRESS, and set_load_address must accept it; otherwise a warning says the
    // shift was not applied and the listing keeps its own addresses.
    if (base && first != CListing::NO_ADDRESS &&
        (first > CListing::NO_ADDRESS - base || !listing->set_load_address(first + base)))
        QMessageBox::warning(this, tr("Emulator ZEL"),
                             tr("%1: адреса листинга со сдвигом %2 выходят за 4 ГБ; сдвиг не применён")
                                 .arg(QString::fromStdString(file))
                                 .arg(base, 8, 16, QLatin1Char('0')));
    if (!listing->problems().empty()) {
        QString text = tr("Ошибки в файле %1:").arg(QString::fromStdString(file));
        const auto& problems = listing->problems();
        for (size_t i = 0; i < problems.size() && i < 20; ++i)
            text += tr("\nстрока %1: %2").arg(problems[i].line).arg(QString::fromStdString(problems[i].text));
        if (problems.size() > 20) text += tr("\n... ещё %1").arg(problems.size() - 20);
        QMessageBox::warning(this, tr("Emulator ZEL"), text);
    }
    // The frame takes ownership of the listing, and its view is registered with m_listings.
    auto* frame = new CListingFrame(*m_listings, m_shell.debugger(), std::move(listing));
    m_mdi->addSubWindow(frame);
    frame->resize(760, 520);
    frame->show();
    m_mdi->setActiveSubWindow(frame);
    frame->view()->setFocus();
    frame->view()->show_cur_exe_line();
    refresh();
    return frame;
}

CListingFrame* CMainFrame::open_memory_disassembly() {
    // A null listing makes the frame disassemble memory, and show_current loads the window at the
    // processor's current instruction.
    auto* frame = new CListingFrame(*m_listings, m_shell.debugger(), nullptr);
    m_mdi->addSubWindow(frame);
    frame->resize(640, 480);
    frame->show();
    m_mdi->setActiveSubWindow(frame);
    frame->view()->setFocus();
    frame->show_current();
    refresh();
    return frame;
}
