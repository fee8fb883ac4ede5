// The desktop program as a person meets it: the real main window under X (Xvfb in
// CI), driven with QTest through its keys, menus and commands.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "ui/commands.h"
#include "debugger/cpu_debugger.h"
#include "ui/qt/listing_window.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/panic_dialog.h"
#include "ui/qt/screen_view.h"
#include "ui/qt/translations.h"

namespace {

const QString kBin = QStringLiteral(ZEL_BINARY_DIR);

QString write_vm(const QString& name, const QString& text) {
    const QString path = kBin + "/tests/ui/" + name + ".vm";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(text.toUtf8());
    return path;
}

// Each test case runs as a process of its own, and ctest runs them side by side: the
// files a case writes carry its name, so no two sessions share a configuration or log.
QString case_name(const char* base) { return QString("%1_%2").arg(base, QTest::currentTestFunction()); }

// The bundled demo configuration, with the BIOS image of this build tree and the log
// kept in it.
QString demo_vm() {
    QFile f(QStringLiteral(ZEL_SOURCE_DIR) + "/examples/demo/demo.vm");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace("rom=build/firmware/demo/demo_bios.bin", "rom=" + kBin + "/firmware/demo/demo_bios.bin");
    text.replace("logfilename=build/demo.log", "logfilename=" + kBin + "/tests/ui/" + case_name("desktop_demo") + ".log");
    return write_vm(case_name("desktop_demo"), text);
}

QString echo_vm() {
    return write_vm(case_name("desktop_kbd_echo"), "[general]\nname=keyboard echo\n[sysboard]\nflash=SST49LF002A\nrom=" +
                                                       kBin + "/firmware/tests/kbd_echo.bin\n[misc]\nlogfilename=" + kBin +
                                                       "/tests/ui/" + case_name("desktop_kbd_echo") + ".log\n");
}

// Answers every modal window that comes up with `answer`, noting what it said.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(30);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == m_last) return;
            m_last = w;
            if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
            if (auto* reason = w->findChild<QTextEdit*>("panic_reason")) texts << reason->toPlainText();
            m_answer(w);
        });
        m_timer.start();
    }
    QStringList texts;

private:
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;  // a later window may reuse a closed one's address
};

// Message boxes are closed; a panic is answered with Abort.
void close_box(QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w))
        box->accept();
    else if (auto* abort = w->findChild<QPushButton*>("panic_abort"))
        abort->click();
    else
        w->close();
}

bool enabled(CMainFrame& w, unsigned id) {
    w.refresh();
    return w.action(id)->isEnabled();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(chdir(ZEL_SOURCE_DIR) == 0);  // where ./flashdb.ini is
        m_english = install_translation(*QCoreApplication::instance());
    }

    // Run with LANG=C (the other tests read the English texts) and with LANG=ru_RU.UTF-8.
    void texts_follow_the_locale() {
        CMainFrame w;
        const bool russian = qgetenv("LANG").startsWith("ru");
        QCOMPARE(m_english, !russian);
        QCOMPARE(w.action(ID_DEBUG_GO)->text(), russian ? QString("Непрерывный режим") : QString("&Go"));
        QCOMPARE(w.action(ID_DEBUG_BREAK)->toolTip(), russian ? QString("Пауза") : QString("Break"));
        QCOMPARE(w.windowTitle(), QString("Emulator ZEL"));
    }

    // What virtual debuggers register: buttons on the "Devices" toolbar with ids from
    // 33000 that are never reused, and frames from 1 that closing only hides.
    void debugger_buttons_and_frames() {
        struct Handler final : IUIHandler {
            int on_command(unsigned id, unsigned) override { return pressed.push_back(id), 1; }
            void on_update_cmd_ui(unsigned, IUICmdUI* ui) override { ui->enable(on); }
            bool get_tooltip_text(unsigned, char* buffer, unsigned size) override {
                snprintf(buffer, size, "%s", std::string(100, 'x').c_str());
                return true;
            }
            std::vector<unsigned> pressed;
            bool on = true;
        } handler;
        struct Child final : IUIFrameChild {
            bool create_child(unsigned, unsigned, void* parent) override {
                label = new QLabel("debugger content", static_cast<QWidget*>(parent));
                return true;
            }
            void destroy_child() override {}
            void* get_handle() override { return label; }
            const char* get_title() override { return "CMOS"; }
            QLabel* label = nullptr;
        } child;
        CMainFrame w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        IUserInterface& ui = w;
        QCOMPARE(ui.add_toolbar_button(0, nullptr, 0, &handler), 33000);
        QCOMPARE(ui.add_toolbar_button(0, nullptr, 0, &handler), 33001);
        ui.remove_toolbar_button(33001);
        QVERIFY(w.action(33001) == nullptr);
        QCOMPARE(ui.add_toolbar_button(0, nullptr, 0, &handler), 33002);
        QCOMPARE(w.action(33000)->toolTip().size(), 79);
        w.action(33002)->trigger();
        QCOMPARE(handler.pressed, std::vector<unsigned>{33002});
        handler.on = false;
        QVERIFY(!enabled(w, 33000));

        QCOMPARE(ui.add_frame(&child), 1);
        QVERIFY(ui.is_frame_visible(1));
        QCOMPARE(w.mdi()->activeSubWindow()->windowTitle(), QString("CMOS"));
        w.mdi()->activeSubWindow()->close();
        QVERIFY(!ui.is_frame_visible(1));
        ui.show_frame(1);
        QVERIFY(ui.is_frame_visible(1));
        ui.hide_frame(1);
        QVERIFY(!ui.is_frame_visible(1));
        ui.remove_frame(1);
        QVERIFY(!ui.is_frame_visible(1));
        QCOMPARE(ui.add_frame(&child), 2);
        ui.remove_frame(2);
        ui.remove_frame(7);  // unknown: nothing happens
    }

    // Closing the window with a machine asks first; Yes stops it and closes the session,
    // which writes back what the session changed (here a breakpoint) and nothing else.
    void quit_with_a_machine_asks_and_saves() {
        const QString vm = echo_vm();
        auto w = std::make_unique<CMainFrame>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->open_config(vm));
        w->command(ID_DEBUG_GO);
        QTRY_COMPARE_WITH_TIMEOUT(w->port80_text(), QString("Port 80 = 00AA"), 30000);
        QFile before(vm);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray typed = before.readAll();
        before.close();
        w->shell().debugger().toggle_breakpoint(0x500);  // low RAM: never executed
        {
            ModalAnswerer no([](QWidget* d) { qobject_cast<QMessageBox*>(d)->button(QMessageBox::No)->click(); });
            QVERIFY(!w->close());
            QCOMPARE(no.texts.size(), 1);
            QVERIFY(w->shell().running());
        }
            {
            ModalAnswerer yes([](QWidget* d) { qobject_cast<QMessageBox*>(d)->button(QMessageBox::Yes)->click(); });
            QVERIFY(w->close());
            QCOMPARE(yes.texts.size(), 1);
        }
        QVERIFY(!w->shell().session_open());
        QVERIFY(!w->shell().has_machine());
        QFile f(vm);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        QVERIFY(saved.contains("cpu.exec=00000500"));
        for (const QByteArray& line : typed.split('\n'))
            if (!line.trimmed().isEmpty()) QVERIFY2(saved.contains(line), line.constData());
    }

    void demo_go_break_step_and_screen() {
        CMainFrame w;
        w.resize(1200, 860);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // No session: only the session-independent commands are offered.
        QVERIFY(enabled(w, ID_FILE_OPEN_CONFIG));
        QVERIFY(!enabled(w, ID_DEBUG_GO));
        QVERIFY(!enabled(w, ID_FILE_CLOSE_CONFIG));

        const QString vm = demo_vm();
        QVERIFY(w.open_config(vm));
        QCOMPARE(w.windowTitle(), QString("ZEL demo machine (i815EP) - Emulator ZEL"));
        QVERIFY(enabled(w, ID_DEBUG_GO));
        QVERIFY(!enabled(w, ID_DEBUG_BREAK));
        QVERIFY(!enabled(w, ID_DEBUG_STOP));

        QTest::keyClick(&w, Qt::Key_F5);  // Go builds the machine and runs it
        QVERIFY(w.screen_view() != nullptr);
        QVERIFY(w.shell().running());
        QVERIFY(!enabled(w, ID_DEBUG_GO));
        QCOMPARE(w.mode_text(), QString("Running"));
        QVERIFY(enabled(w, ID_DEBUG_BREAK));
        QVERIFY(enabled(w, ID_DEBUG_STOP));
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 00AA"), 120000);
        // The demo halts after its last POST code; the adapter keeps refreshing.
        QTRY_VERIFY_WITH_TIMEOUT(w.shell().machine().cpu->halted_for_good(), 60000);
        QTest::qWait(300);

        w.action(ID_DEBUG_BREAK)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running(), 1000);
        QVERIFY(enabled(w, ID_DEBUG_GO));
        QVERIFY(enabled(w, ID_DEBUG_STEP_INTO));
        QVERIFY(!enabled(w, ID_DEBUG_BREAK));
        QVERIFY(enabled(w, ID_DEBUG_STOP));
        // The processor sits in HLT with interrupts off: a step leaves it there.
        const uint64_t count = w.shell().debugger().executed_op_count();
        QVERIFY(count > 500000);
        QTest::keyClick(&w, Qt::Key_F11);
        QVERIFY(!w.shell().running());
        QCOMPARE(w.shell().debugger().executed_op_count(), count);
        w.refresh();
        QCOMPARE(w.count_text(), QString("%1 ops").arg(count, 12));
        QCOMPARE(w.mode_text(), QString("Break"));
        QCOMPARE(w.port80_text(), QString("Port 80 = 00AA"));

        // The window shows exactly what the headless driver's capture writes.
        const QString png = kBin + "/tests/ui/desktop_demo_headless.png";
        QFile::remove(png);
        QProcess headless;
        headless.start(kBin + "/bin/zel-headless", {vm, "--until-halt", "--timeout", "120", "--screen", png});
        QVERIFY(headless.waitForFinished(180000));
        QCOMPARE(headless.exitCode(), 0);
        QImage expected(png);
        QVERIFY(!expected.isNull());
        expected = expected.convertToFormat(QImage::Format_RGB32);
        CScreenView* view = w.screen_view();
        QCOMPARE(view->displayed_image(), expected);
        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(view->displayed_rect());
        QCOMPARE(shown, expected);

        w.grab().save(kBin + "/desktop_main_window.png");

        QTest::keyClick(&w, Qt::Key_F5, Qt::ShiftModifier);  // Stop
        QVERIFY(w.screen_view() == nullptr);
        QVERIFY(!w.shell().has_machine());
        QVERIFY(enabled(w, ID_DEBUG_GO));
        QVERIFY(!enabled(w, ID_DEBUG_STOP));
        QCOMPARE(w.count_text(), QString("%1 ops").arg(0, 12));
        QCOMPARE(w.mode_text(), QString());
        QVERIFY(w.shell().session_open());
    }

    void keys_reach_the_rom_as_scan_codes_and_panics_keep_the_session() {
        CMainFrame w;
        w.resize(1000, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.open_config(echo_vm()));
        w.command(ID_DEBUG_GO);
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 00AA"), 30000);
        CScreenView* view = w.screen_view();
        QVERIFY(view);
        std::string& console = w.host().console;

        // Not captured: keys stay with the desktop.
        QTest::keyClick(view, Qt::Key_A);
        QTest::qWait(100);
        QCOMPARE(QString::fromStdString(console), QString());

        // A click captures; the controller translates to set 1.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
        QVERIFY(view->model().captured());
        QTest::keyClick(view, Qt::Key_A);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(console), QString("1E 9E 1C 9C | "), 10000);
        // The ROM turned translation off: the keyboard's set 2 arrives.
        QTest::keyClick(view, Qt::Key_A);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(console), QString("1E 9E 1C 9C | 1C F0 1C "), 10000);
        // Ctrl+F12 ends the capture: the Ctrl press reached the machine, F12 did not,
        // and the release of Ctrl is sent for it.
        QTest::keyClick(view, Qt::Key_F12, Qt::ControlModifier);
        QVERIFY(!view->model().captured());
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(console), QString("1E 9E 1C 9C | 1C F0 1C 14 F0 14 "), 10000);

        // P makes the ROM read port 60h as a word: the controller panics. Abort leaves
        // the machine in break with the session and the machine kept.
        {
            ModalAnswerer abort([](QWidget* d) { d->findChild<QPushButton*>("panic_abort")->click(); });
            QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
            QTest::keyClick(view, Qt::Key_P);
            QTRY_VERIFY_WITH_TIMEOUT(abort.texts.size() == 1, 10000);
            QVERIFY2(abort.texts[0].contains("kbd: io read to address 0x00000060, len=2"), qPrintable(abort.texts[0]));
            QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running(), 5000);
        }
        QVERIFY(w.shell().session_open());
        QVERIFY(w.shell().has_machine());
        QVERIFY(enabled(w, ID_DEBUG_GO));
        QVERIFY(!enabled(w, ID_DEBUG_BREAK));
        // Go again meets the same instruction; Ignore lets the machine carry on.
        {
            ModalAnswerer ignore([](QWidget* d) { d->findChild<QPushButton*>("panic_ignore")->click(); });
            w.command(ID_DEBUG_GO);
            QTRY_VERIFY_WITH_TIMEOUT(ignore.texts.size() == 1, 10000);
            QTest::qWait(200);
            QVERIFY(w.shell().running());
        }
        // The dialogs took the activation, which ended the capture: click again.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
        QTRY_VERIFY(view->model().captured());
        QTest::keyClick(view, Qt::Key_A);
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(console).endsWith("1C "), 10000);

        // Break answers within 100 ms of host time while the machine runs, and a step
        // then executes exactly one instruction.
        QElapsedTimer answered;
        answered.start();
        QTimer::singleShot(0, &w, [&w] { w.action(ID_DEBUG_BREAK)->trigger(); });
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running(), 1000);
        const qint64 ms = answered.elapsed();
        QVERIFY2(ms < 100, qPrintable(QString("Break took %1 ms").arg(ms)));
        const uint64_t before = w.shell().debugger().executed_op_count();
        QTest::keyClick(&w, Qt::Key_F11);
        QCOMPARE(w.shell().debugger().executed_op_count(), before + 1);
        QTest::keyClick(&w, Qt::Key_F11);
        QCOMPARE(w.shell().debugger().executed_op_count(), before + 2);
        w.refresh();
        QCOMPARE(w.count_text(), QString("%1 ops").arg(before + 2, 12));
        w.command(ID_DEBUG_STOP);
    }

    void bad_input_is_reported_and_the_shell_stays_usable() {
        CMainFrame w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        ModalAnswerer boxes(close_box);
        const QString missing = kBin + "/tests/ui/no-such-machine.vm";
        QVERIFY(!w.open_config(missing));
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(missing) && boxes.texts[0].contains("No such file"), qPrintable(boxes.texts[0]));
        const QString malformed = write_vm("desktop_malformed", "[general]\nname=x\n<html>\n");
        QVERIFY(!w.open_config(malformed));
        QTRY_COMPARE(boxes.texts.size(), 2);
        QVERIFY2(boxes.texts[1].contains(malformed) && boxes.texts[1].contains("line 3"), qPrintable(boxes.texts[1]));
        QVERIFY(enabled(w, ID_FILE_OPEN_CONFIG));
        QVERIFY(!enabled(w, ID_DEBUG_GO));
        QCOMPARE(w.windowTitle(), QString("Emulator ZEL"));

        // A BIOS image that cannot be read is reported at Go, and no machine is left.
        const QString rom = "/nonexistent/zel-test-bios.bin";
        QVERIFY(w.open_config(write_vm("desktop_norom", "[general]\nname=no rom\n[sysboard]\nflash=SST49LF002A\nrom=" +
                                                            rom + "\n[misc]\nlogfilename=" + kBin +
                                                            "/tests/ui/desktop_norom.log\n")));
        w.command(ID_DEBUG_GO);
        QTRY_VERIFY(boxes.texts.size() >= 3);
        QTest::qWait(200);
        QVERIFY2(boxes.texts.join("\n").contains(rom), qPrintable(boxes.texts.join("\n")));
        QVERIFY2(boxes.texts.last().contains("has not been created"), qPrintable(boxes.texts.join("\n---\n")));
        QVERIFY(w.screen_view() == nullptr);
        QVERIFY(!w.shell().has_machine());
        QVERIFY(w.shell().session_open());
        QVERIFY(enabled(w, ID_DEBUG_GO));
    }
    // The demo BIOS stepped at source level: its nasm listing (moved to F0000h) follows
    // every step, a click in the margin sets a breakpoint that Go stops at, Run To
    // Cursor stops at the caret's line, and the memory disassembly shows the current
    // instruction. Screenshots of both windows go to the build tree.
    void listing_window_follows_the_demo_bios() {
        CMainFrame w;
        w.resize(1400, 1000);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.open_config(demo_vm()));
        {
            // What is not a listing is refused with the file and the reason.
            ModalAnswerer boxes(close_box);
            const QString missing = kBin + "/tests/ui/no-such-listing.lst";
            QVERIFY(!w.open_listing(missing));
            QVERIFY(!w.open_listing(kBin + "/firmware/demo/demo_bios.bin"));
            QVERIFY(!w.open_listing(missing + "@0xF000:zz"));
            QTRY_COMPARE(boxes.texts.size(), 3);
            QVERIFY2(boxes.texts[0].contains(missing) && boxes.texts[0].contains("No such file"), qPrintable(boxes.texts[0]));
            QVERIFY2(boxes.texts[1].contains("Unable detect listing type"), qPrintable(boxes.texts[1]));
            QVERIFY2(boxes.texts[2].contains("is not an address"), qPrintable(boxes.texts[2]));
            QVERIFY(w.active_listing() == nullptr);
        }
        CListingFrame* frame = w.open_listing(kBin + "/firmware/demo/demo_bios.lst@0xF0000");
        QVERIFY(frame);
        CListingView* view = frame->view();
        const CListing& listing = *view->file();
        QCOMPARE(QString(listing.type_name()), QString("NASM"));
        QCOMPARE(frame->base_edit()->text(), QString("000F0000"));
        QVERIFY(enabled(w, ID_DEBUG_RUN_TO_CURSOR));
        QVERIFY(enabled(w, ID_DEBUG_TOGGLE_BREAKPOINT));

        auto current = [&w] {
            CCpuVDebugger* d = w.shell().debugger().cpu_debugger();
            return d ? d->current_address : 0u;
        };
        auto follows = [&]() -> bool {
            const long line = listing.line_of(current());
            return line >= 0 && view->caret_row() == line && line >= view->top_row() &&
                   line < view->top_row() + view->visible_rows();
        };
        // Step Into builds the machine; the far jump at the reset vector lies outside
        // the listing, the F segment's first instruction inside.
        // The message boxes above took the activation with them; keys go to the active
        // window, as they do for the operator.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (int i = 0; i < 3 && current() != 0xF0000; ++i) QTest::keyClick(&w, Qt::Key_F11);
        QCOMPARE(current(), 0xF0000u);
        QVERIFY(follows());
        QCOMPARE(QString::fromStdString(listing.source_text(static_cast<size_t>(view->caret_row()))), QString("cli"));
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(&w, Qt::Key_F11);
            QVERIFY2(follows(), qPrintable(QString("step %1 at %2").arg(i).arg(current(), 8, 16)));
        }
        frame->refresh();
        QVERIFY2(frame->coverage_label()->text().startsWith("7/"), qPrintable(frame->coverage_label()->text()));

        // A click in the margin of the "call shadow_bios" line sets a breakpoint there.
        long call = -1;
        for (size_t i = 0; i < listing.line_count() && call < 0; ++i)
            if (listing.source_text(i) == "call shadow_bios") call = static_cast<long>(i);
        QVERIFY(call >= 0);
        const uint32_t call_address = listing.line_address(static_cast<size_t>(call));
        view->show_line_with_addr(call_address);
        const int cell = QFontMetrics(view->font()).height();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(6, static_cast<int>(call - view->top_row()) * cell + cell / 2));
        QVERIFY(w.shell().debugger().has_breakpoint(call_address));
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running(), 30000);
        QTRY_COMPARE(current(), call_address);
        QVERIFY(follows());
        QTest::keyClick(&w, Qt::Key_F9);  // F9 on the caret's line removes it again
        QVERIFY(!w.shell().debugger().has_breakpoint(call_address));

        // Run To Cursor: the caret on the next call's line.
        long next = -1;
        for (size_t i = static_cast<size_t>(call) + 1; i < listing.line_count() && next < 0; ++i)
            if (listing.source_text(i).rfind("call smbus_spd_report", 0) == 0) next = static_cast<long>(i);
        QVERIFY(next >= 0);
        view->set_caret(next);
        QTest::keyClick(&w, Qt::Key_F10, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running() && current() == listing.line_address(static_cast<size_t>(next)),
                                 30000);
        QVERIFY(follows());
        frame->refresh();
        QVERIFY2(listing.executed_code() > 50, qPrintable(frame->coverage_label()->text()));
        QTest::qWait(100);
        frame->grab().save(kBin + "/desktop_listing_window.png");

        // The memory disassembly opens at the current instruction.
        CListingFrame* memory = w.open_memory_disassembly();
        QVERIFY(memory && memory->view()->memory());
        QCOMPARE(memory->view()->row_address(0), current());
        QVERIFY2(memory->view()->row_text(0).contains("call"), qPrintable(memory->view()->row_text(0)));
        QCOMPARE(memory->view()->memory()->end_address(), current() + 1023);
        QTest::keyClick(&w, Qt::Key_F11);  // into the subroutine: the window follows there
        QTRY_COMPARE(memory->view()->row_address(static_cast<size_t>(memory->view()->caret_row())), current());
        memory->auto_box()->setChecked(false);
        QVERIFY(memory->view()->isVisible());
        QTest::qWait(100);
        memory->grab().save(kBin + "/desktop_memory_disassembly.png");
        w.grab().save(kBin + "/desktop_listing_main_window.png");
        w.command(ID_DEBUG_STOP);
    }

    // Speed of the ALU workload with the screen window open against the headless
    // driver. A measurement, not a check: it runs when ZEL_DESKTOP_SPEED is set
    // (meaningful in a Release tree) and prints both figures.
    void alu_speed_with_the_screen_open() {
        if (qEnvironmentVariableIsEmpty("ZEL_DESKTOP_SPEED")) QSKIP("set ZEL_DESKTOP_SPEED=1 to measure");
        const QString vm = write_vm("desktop_alu", "[general]\nname=alu\n[sysboard]\nflash=SST49LF002A\nrom=" + kBin +
                                                       "/firmware/bench/alu_loop.bin\n[vga]\nrom=/usr/share/seabios/vgabios-isavga.bin\n"
                                                       "[misc]\nlogfilename=" + kBin + "/tests/ui/desktop_alu.log\n");
        const int seconds = 4;
        auto headless_mips = [&] {
            QProcess p;
            p.start(kBin + "/bin/zel-headless", {vm, "--timeout", QString::number(seconds), "--screen", kBin + "/tests/ui/desktop_alu.png"});
            p.waitForFinished(60000);
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            const int at = out.lastIndexOf("mips=");
            return at < 0 ? 0.0 : out.mid(at + 5).trimmed().toDouble();
        };
        auto desktop_mips = [&] {
            CMainFrame w;
            w.resize(1000, 760);
            w.show();
            if (!QTest::qWaitForWindowExposed(&w) || !w.open_config(vm)) return 0.0;
            w.command(ID_DEBUG_GO);
            QTest::qWait(300);
            const uint64_t start = w.shell().debugger().executed_op_count();
            QElapsedTimer t;
            t.start();
            // A plain event loop, as the program runs one (QTest::qWait sleeps between turns).
            QEventLoop loop;
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
            const double mips = double(w.shell().debugger().executed_op_count() - start) / double(t.nsecsElapsed()) * 1e3;
            w.command(ID_DEBUG_STOP);
            return mips;
        };
        auto shell_mips = [&] {
            CScreenModel screen;  // outlives the machine, which draws on it until destroyed
            CShell shell;
            std::string error;
            if (!shell.open_session(vm.toStdString(), &error) || shell.go(true, &screen, &error) != CreateResult::Created) return 0.0;
            shell.run_for(300);
            const uint64_t start = shell.debugger().executed_op_count();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < seconds * 1000) shell.run_for(20);
            return double(shell.debugger().executed_op_count() - start) / double(t.nsecsElapsed()) * 1e3;
        };
        double best_headless = 0, best_desktop = 0, best_shell = 0;
        for (int i = 0; i < 2; ++i) {
            best_headless = std::max(best_headless, headless_mips());
            best_desktop = std::max(best_desktop, desktop_mips());
            best_shell = std::max(best_shell, shell_mips());
        }
        qInfo("shell loop without windows %.1f MIPS", best_shell);
        qInfo("ALU workload: headless %.1f MIPS, desktop with the screen window open %.1f MIPS (%.0f %%)", best_headless,
              best_desktop, best_headless > 0 ? 100.0 * best_desktop / best_headless : 0.0);
        QVERIFY(best_desktop > 0 && best_headless > 0);
    }

private:
    bool m_english = false;
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
