// The debugger's register, memory, text and CMOS windows in the real desktop program
// on the demo machine, under X (Xvfb in CI), driven with QTest. Each test writes a
// screenshot of its window to the build tree (dbgwin_*.png).
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "cpu/cpu.h"
#include "debugger/cmos/cmos_debugger.h"
#include "debugger/cpu_debugger.h"
#include "ui/commands.h"
#include "ui/qt/cmos_window.h"
#include "ui/qt/debug_bars.h"
#include "ui/qt/debug_windows.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/memory_windows.h"
#include "ui/qt/translations.h"
#include "vm/instrument.h"

namespace {

const QString kBin = QStringLiteral(ZEL_BINARY_DIR);

// One configuration and log per test function: ctest runs them side by side, and a
// log held open by one session cannot be opened by another.
QString demo_vm() {
    const QString name = QString("dbgwin_%1").arg(QTest::currentTestFunction());
    QFile f(QStringLiteral(ZEL_SOURCE_DIR) + "/examples/demo/demo.vm");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace("rom=build/firmware/demo/demo_bios.bin", "rom=" + kBin + "/firmware/demo/demo_bios.bin");
    text.replace("logfilename=build/demo.log", "logfilename=" + kBin + "/tests/ui/" + name + ".log");
    const QString path = kBin + "/tests/ui/" + name + ".vm";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    out.write(text.toUtf8());
    return path;
}

// Answers every modal window with `answer`, noting the message boxes' texts.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(30);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == m_last) return;
            m_last = w;
            if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
            m_answer(w);
        });
        m_timer.start();
    }
    QStringList texts;

private:
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

void close_modal(QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w))
        box->accept();
    else
        w->close();
}

void shot(QWidget* w, const char* name) {
    QVERIFY(w->grab().save(kBin + "/" + name));
}

}  // namespace

class DbgWinTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(chdir(ZEL_SOURCE_DIR) == 0);
        install_translation(*QCoreApplication::instance());
    }

    void init() {
        m_w = std::make_unique<CMainFrame>();
        m_w->resize(1280, 900);
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        QVERIFY(m_w->open_config(demo_vm()));
    }

    void cleanup() {
        m_w.reset();  // the window's destructor closes the session without asking
    }

    // Step Into builds the machine; the dump opens at 0, an entered expression moves
    // it, a bad one says so, the unit size regroups the bytes.
    void memory_dump_window() {
        CMainFrame& w = *m_w;
        QVERIFY(w.action(ID_VIEW_MEMORY_DUMP)->isEnabled());
        w.command(ID_DEBUG_STEP_INTO);
        QVERIFY(w.shell().has_machine());
        w.command(ID_VIEW_MEMORY_DUMP);
        auto* dump = qobject_cast<CDumpMemFrame*>(w.mdi()->activeSubWindow()->widget());
        QVERIFY(dump);
        QCOMPARE(dump->result_edit()->text(), QString("0x00000000"));
        QCOMPARE(dump->body()->total_rows(), 256);
        QVERIFY(dump->body()->row_text(0).rfind("00000000 ", 0) == 0);

        // The reset vector's far jump, seen through F000:FFF0.
        dump->address_edit()->selectAll();
        QTest::keyClicks(dump->address_edit(), "0xf000:0xfff0");
        QCOMPARE(dump->result_edit()->text(), QString("0x000FFFF0"));
        QTest::keyClick(dump->address_edit(), Qt::Key_Return);
        QCOMPARE(dump->body()->base(), 0xFFFF0u);
        QVERIFY(dump->body()->row_text(0).rfind("000ffff0  ea", 0) == 0);
        uint8_t vector[16];
        w.shell().debugger().cpu_debugger()->dbg_read_memory(0xFFFF0, vector, 16);
        QCOMPARE(dump->body()->bytes()[1], vector[1]);

        dump->address_edit()->selectAll();
        QTest::keyClicks(dump->address_edit(), "0x1000");
        QTest::keyClick(dump->address_edit(), Qt::Key_Return);
        QVERIFY(dump->body()->row_text(0).rfind("00001000 ", 0) == 0);
        QVERIFY(dump->body()->row_text(255).rfind("00001ff0 ", 0) == 0);
        {
            ModalAnswerer answer(close_modal);
            dump->address_edit()->selectAll();
            QTest::keyClicks(dump->address_edit(), "1+");
            QCOMPARE(dump->result_edit()->text(), QString("#error"));
            QTest::keyClick(dump->address_edit(), Qt::Key_Return);
            QCOMPARE(answer.texts, QStringList{"Введено ошибочное выражение"});
        }
        QCOMPARE(dump->body()->base(), 0x1000u);  // the snapshot stayed

        dump->findChild<QRadioButton*>("dump_unit_4")->click();
        QCOMPARE(dump->body()->unit(), 4u);
        QVERIFY(dump->body()->row_text(0).size() == 65u);
        dump->findChild<QRadioButton*>("dump_unit_2")->click();
        QCOMPARE(dump->body()->unit(), 2u);
        // The shot shows the demo BIOS's messages in the character column.
        dump->findChild<QRadioButton*>("dump_unit_1")->click();
        dump->address_edit()->setText("0xf000:0");
        QVERIFY(dump->go());
        QTest::qWait(50);
        shot(&w, "dbgwin_memory_dump.png");

        // Each command opens another, independent window.
        w.command(ID_VIEW_MEMORY_DUMP);
        auto* second = qobject_cast<CDumpMemFrame*>(w.mdi()->activeSubWindow()->widget());
        QVERIFY(second && second != dump);
        QCOMPARE(second->body()->base(), 0u);
    }

    // The save dialog: an empty range and an unwritable path each say why; a good
    // range writes the bytes.
    void save_memory_dialog() {
        CMainFrame& w = *m_w;
        w.command(ID_DEBUG_STEP_INTO);
        w.command(ID_VIEW_MEMORY_DUMP);
        auto* dump = qobject_cast<CDumpMemFrame*>(w.mdi()->activeSubWindow()->widget());
        QVERIFY(dump);
        CMemToFileDlg dlg(w.shell(), 0xF0000, dump);
        QCOMPARE(dlg.from()->text(), QString("0x000F0000"));
        QCOMPARE(dlg.to()->text(), QString("0x000F1000"));
        QVERIFY(dlg.file()->text().endsWith("/*.bin"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        shot(&dlg, "dbgwin_save_dialog.png");
        {
            ModalAnswerer answer(close_modal);
            dlg.to()->setText("0x000F0000");
            dlg.accept();
            dlg.to()->setText("0x000F0010");
            dlg.file()->setText("/nonexistent-dir/dump.bin");
            dlg.accept();
            QCOMPARE(answer.texts.size(), 2);
            QVERIFY(answer.texts[0].startsWith("Error: invalid start and end addresses entered."));
            QVERIFY(answer.texts[1].contains("File: /nonexistent-dir/dump.bin"));
            QVERIFY(answer.texts[1].contains("No such file or directory"));
        }
        QVERIFY(dlg.isVisible());
        const QString out = kBin + "/tests/ui/dbgwin_dump.bin";
        dlg.file()->setText(out);
        dlg.accept();
        QVERIFY(!dlg.isVisible());
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        QCOMPARE(saved.size(), 16);
        uint8_t mem[16];
        w.shell().debugger().cpu_debugger()->dbg_read_memory(0xF0000, mem, 16);
        QCOMPARE(saved, QByteArray(reinterpret_cast<const char*>(mem), 16));
    }

    // The register bar follows the processor; the editor changes a general register.
    void register_bars() {
        CMainFrame& w = *m_w;
        QVERIFY(w.action(ID_BAR_REGISTERS)->isEnabled());
        w.command(ID_BAR_REGISTERS);
        CRegBar* bar = w.debug_windows()->register_bar();
        QVERIFY(bar->isVisible());
        QVERIFY(w.action(ID_BAR_REGISTERS)->isChecked());
        QCOMPARE(bar->text(), QString());  // no processor yet
        w.command(ID_DEBUG_STEP_INTO);
        w.command(ID_DEBUG_STEP_INTO);
        QVERIFY(bar->text().startsWith("EAX="));
        QVERIFY(bar->text().contains("CPU MODE: REAL\n"));
        QVERIFY(bar->text().contains(QString::asprintf("EIP=%08x", w.shell().machine().cpu->EIP)));

        w.command(ID_BAR_REGISTERS_NEW);
        CRegisterBar* editor = w.debug_windows()->register_editor();
        QVERIFY(editor->isVisible());
        QTableWidget* table = editor->table();
        QCOMPARE(table->item(1, 0)->text(), QString("EBX"));
        QVERIFY(table->item(1, 1)->flags() & Qt::ItemIsEditable);
        table->item(1, 1)->setText("0x1234+0x10");
        QCOMPARE(w.shell().machine().cpu->EBX, 0x1244u);
        table->item(2, 1)->setText("beef");  // bare digits are hexadecimal
        QCOMPARE(w.shell().machine().cpu->ECX, 0xBEEFu);
        {
            ModalAnswerer answer(close_modal);
            table->item(3, 1)->setText("nonsense(");
            QCOMPARE(answer.texts.size(), 1);
        }
        w.refresh();
        QCOMPARE(table->item(1, 1)->text(), QString("00001244"));
        QVERIFY(bar->text().contains("EBX=00001244"));
        QTest::qWait(50);
        shot(&w, "dbgwin_register_bars.png");
        w.command(ID_BAR_REGISTERS);
        QVERIFY(!bar->isVisible());
    }

    // The CMOS window from its "Devices" button: a read break on the register the demo
    // BIOS reads stops the run and marks the row; Compare, descriptions, all-switches.
    void cmos_window() {
        CMainFrame& w = *m_w;
        auto* cmos = dynamic_cast<CCmosVDebugger*>(
            w.shell().machine().instrument->get_vdebugger_by_id(IDVD_CmosVirtualDebugger));
        QVERIFY(cmos);
        QAction* button = w.action(static_cast<unsigned>(cmos->button_id()));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QString("Регистры КМОП-памяти КРВ"));
        button->trigger();
        QVERIFY(button->isChecked() || (w.refresh(), button->isChecked()));
        auto* frame = qobject_cast<CCmosFrame*>(w.mdi()->activeSubWindow()->widget());
        QVERIFY(frame);
        QCOMPARE(w.mdi()->activeSubWindow()->windowTitle(), QString("Регистры CMOS-памяти"));
        CWndCmosBody* body = frame->body();

        // A click in column 3 of row 30h sets its read break (the demo reads 30h-31h).
        body->show_line(0x30);
        const int y = (0x30 - body->first_row()) * body->cell().height() + body->cell().height() / 2;
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, QPoint(14 * body->cell().width() + 2, y));
        QVERIFY(cmos->entry(0x30).break_on_read);
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, QPoint(18 * body->cell().width() + 2, y));
        QVERIFY(cmos->entry(0x30).break_on_write);
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, QPoint(18 * body->cell().width() + 2, y));
        QVERIFY(!cmos->entry(0x30).break_on_write);

        w.command(ID_DEBUG_GO);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().running(), 60000);
        QVERIFY(cmos->entry(0x30).read_hit);
        QCOMPARE(cmos->first_hit(), 0x30);
        QVERIFY(body->row_text(0x30).find("Rx") != std::string::npos);
        // The hit row is the fourth visible one.
        QCOMPARE(body->first_row(), 0x30 - 3);

        // A description typed over column 5 stays with the register.
        body->edit_description(0x30);
        QVERIFY(body->editor()->isVisible());
        body->editor()->setText("extended memory, low byte");
        QTest::keyClick(body->editor(), Qt::Key_Return);
        QCOMPARE(cmos->description(0x30), std::string("extended memory, low byte"));
        QVERIFY(!body->editor()->isVisible());
        body->edit_description(0x31);
        body->editor()->setText("discarded");
        QTest::keyClick(body->editor(), Qt::Key_Escape);
        QCOMPARE(cmos->description(0x31), std::string());
        QTest::qWait(50);
        shot(&w, "dbgwin_cmos_window.png");

        frame->findChild<QCheckBox*>("cmos_write_all")->setChecked(true);
        QVERIFY(cmos->entry(0x00).break_on_write && cmos->entry(0xFF).break_on_write);
        frame->findChild<QCheckBox*>("cmos_write_all")->setChecked(false);
        QVERIFY(!cmos->entry(0x7F).break_on_write);

        {
            QImage compare_shot;
            ModalAnswerer answer([&](QWidget* d) {
                if (d->objectName() == "compare_result") {
                    compare_shot = d->grab().toImage();
                    QVERIFY(d->findChild<QTextEdit*>("compare_text")->toPlainText().contains("Различий нет"));
                }
                close_modal(d);
            });
            frame->findChild<QPushButton*>("cmos_copy")->click();
            frame->findChild<QPushButton*>("cmos_compare")->click();
            QCOMPARE(frame->last_compare(), QString("Различий нет\r\n"));
            QVERIFY(!compare_shot.isNull());
            compare_shot.save(kBin + "/dbgwin_cmos_compare.png");
            // An image file of the wrong size is refused with its name and size.
            const QString small = kBin + "/tests/ui/dbgwin_small.cmos";
            QFile f(small);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(100, 0));
            f.close();
            frame->compare_with_file(small);
            QCOMPARE(answer.texts.size(), 1);
            QVERIFY(answer.texts[0].contains(small));
            QVERIFY(answer.texts[0].contains("100"));
        }

        // Go clears the marks; the button hides and shows the frame.
        cmos->set_break_on_read(0x30, false);
        w.command(ID_DEBUG_GO);
        QCOMPARE(cmos->first_hit(), -1);
        w.command(ID_DEBUG_BREAK);
        button->trigger();
        w.refresh();
        QVERIFY(!button->isChecked());
        QVERIFY(!w.is_frame_visible(cmos->frame_id()));
        button->trigger();
        QVERIFY(w.is_frame_visible(cmos->frame_id()));
    }

    // The I/O device list of the built machine, and the address editor and Find.
    void io_list_address_editor_and_find() {
        CMainFrame& w = *m_w;
        QVERIFY(!w.action(ID_VIEW_IO_LIST)->isEnabled());  // no machine yet
        w.command(ID_DEBUG_STEP_INTO);
        w.refresh();
        QVERIFY(w.action(ID_VIEW_IO_LIST)->isEnabled());
        w.command(ID_VIEW_IO_LIST);
        CIoDevListFrame* list = w.debug_windows()->io_list();
        QVERIFY(list);
        QVERIFY(!list->list()->findItems("CMOS RTC", Qt::MatchContains).isEmpty());
        QVERIFY(!list->list()->findItems("0070-", Qt::MatchStartsWith).isEmpty());
        QTest::qWait(50);
        shot(&w, "dbgwin_io_list.png");

        CAddr32Edit edit;
        edit.set_value(0xF00000A0);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const int dw = (edit.width() - 4) / 8;
        QSignalSpy returns(&edit, &CAddr32Edit::returnPressed);
        // The caret's digit (0, "F"), upper half: it becomes 0.
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(2 + dw / 2, 3));
        QCOMPARE(QString(edit.model().text()), QString("000000A0"));
        // Digit 6 ("A"): the first click moves the caret, the second in the lower half steps down.
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(2 + 6 * dw + dw / 2, edit.height() - 3));
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(2 + 6 * dw + dw / 2, edit.height() - 3));
        QCOMPARE(QString(edit.model().text()), QString("00000090"));
        QTest::keyClick(&edit, Qt::Key_Home);
        QTest::keyClicks(&edit, "c0de");
        QCOMPARE(edit.value(), 0xC0DE0090u);
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(returns.count(), 1);
        shot(&edit, "dbgwin_address_editor.png");

        // Ctrl+F in a dump finds text in its lines.
        w.command(ID_VIEW_MEMORY_DUMP);
        auto* dump = qobject_cast<CDumpMemFrame*>(w.mdi()->activeSubWindow()->widget());
        QVERIFY(dump);
        dump->address_edit()->setText("0xFFFF0");
        QVERIFY(dump->go());
        {
            ModalAnswerer answer([](QWidget* d) {
                if (d->objectName() == "find_dialog") {
                    d->findChild<QLineEdit*>("find_what")->setText("000ffff0");
                    d->grab().save(kBin + "/dbgwin_find_dialog.png");
                    d->findChild<QPushButton*>("find_next")->click();
                } else {
                    close_modal(d);
                }
            });
            dump->body()->setFocus();
            dump->body()->set_caret(0, 5);
            QTest::keyClick(dump->body(), Qt::Key_F, Qt::ControlModifier);
            QCOMPARE(answer.texts.size(), 0);
        }
        QCOMPARE(dump->body()->caret_row(), 0);
        QCOMPARE(dump->body()->caret_column(), 0);  // wrapped to the start of the line
    }

private:
    std::unique_ptr<CMainFrame> m_w;
};

QTEST_MAIN(DbgWinTest)
#include "dbgwin_test.moc"
