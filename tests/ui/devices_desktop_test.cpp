// The key bars, the media buttons and the external-disassembler link in the real main
// window under X (Xvfb in CI), driven with QTest; screenshots go to the build tree.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <functional>

#include "config/external_disassembler.h"
#include "config/vm_options.h"
#include "devices/floppy/floppy.h"
#include "ui/commands.h"
#include "ui/qt/key_bars.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/screen_view.h"
#include "ui/qt/translations.h"
#include "vm/devices.h"

namespace {

const QString kBin = QStringLiteral(ZEL_BINARY_DIR);

// Writes `text` under the build tree's tests/ui directory, truncating any earlier file, and
// returns the full path, or an empty string when the file cannot be opened, so a caller that
// passes the result on gets an empty path rather than a stale file.
QString write_file(const QString& name, const QByteArray& text) {
    const QString path = kBin + "/tests/ui/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(text);
    return path;
}

// Builds a minimal machine config named `name` that boots the key_bar test firmware and logs next
// to the config; `extra` is appended verbatim after the [misc] section, so it must be complete
// sections with their own headers.
QString key_bar_vm(const QString& name, const QString& extra = {}) {
    return write_file(name + ".vm", ("[general]\nname=" + name + "\n[sysboard]\nflash=SST49LF002A\nrom=" + kBin +
                                     "/firmware/tests/key_bar.bin\n[misc]\nlogfilename=" + kBin + "/tests/ui/" + name +
                                     ".log\n" + extra)
                                        .toUtf8());
}

// Answers each modal window once with `answer`.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
        // Polls every 30 ms, because the dialog's exec() runs a nested event loop inside the
        // triggering call and the timer still fires there.
        m_timer.setInterval(30);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // Skipping the widget already answered keeps a dialog that is still closing from being
            // counted twice; the QPointer goes null once that widget is destroyed, so a later
            // dialog at the same address is still answered.
            if (!w || w == m_last) return;
            m_last = w;
            // Only message boxes add to `texts`, while `count` grows for every modal widget, file
            // dialogs included.
            if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
            ++count;
            m_answer(w);
        });
        m_timer.start();
    }
    QStringList texts;
    int count = 0;

private:
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// A file dialog answered with `path` (empty: cancelled).
std::function<void(QWidget*)> choose(const QString& path) {
    // Any modal widget that is not a file dialog is simply closed, so a stray message box does not
    // block the test.
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            w->close();
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // Accepting after selectFile makes the dialog return `path` as if the user had chosen it.
        static_cast<QDialog*>(dialog)->accept();
    };
}

// The toolbar button for a debugger's command (the action's tooltip names it).
QAction* debugger_button(CMainFrame& w, const QString& tip) {
    // Matching is on the exact tooltip text, so a retranslated tooltip makes this return null.
    for (QAction* a : w.findChild<QToolBar*>("bar_devices")->actions())
        if (a->toolTip() == tip) return a;
    return nullptr;
}

}  // namespace

class DevicesDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Relative paths opened later, such as ./flashdb.ini, resolve against the source tree.
        QVERIFY(chdir(ZEL_SOURCE_DIR) == 0);  // where ./flashdb.ini is
        install_translation(*QCoreApplication::instance());
        QDir().mkpath(kBin + "/tests/ui/devices_home");
        // Points the settings store at a directory inside the build tree, so the test neither
        // reads nor changes the user's own configuration.
        qputenv("XDG_CONFIG_HOME", (kBin + "/tests/ui/devices_home").toUtf8());
    }

    void key_bars_send_their_sequences_to_the_rom() {
        CMainFrame w;
        w.resize(1000, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        CKeyBar* bar = w.key_bar();
        QVERIFY(!bar->isVisible());
        QVERIFY(!w.keyboard_bar()->isVisible());
        w.command(ID_BAR_SPECIAL_KEYS);
        w.command(ID_BAR_KEYBOARD);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->isFloating());
        QVERIFY(w.keyboard_bar()->isVisible());
        QVERIFY(w.action(ID_BAR_SPECIAL_KEYS)->isChecked());
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        w.refresh();
        // Before any config is loaded the bar's buttons stay disabled.
        QVERIFY(!bar->button(1070)->isEnabled());  // no machine

        QVERIFY(w.open_config(key_bar_vm("devices_key_bar")));
        w.command(ID_DEBUG_GO);
        // The firmware reaching this port 80 value is what the test takes as the ROM being ready
        // for key input.
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 0011"), 30000);
        w.refresh();
        // The screen window does not hold the keyboard: the bar works all the same.
        QVERIFY(!w.screen_view()->model().captured());
        std::string& console = w.host().console;
        const unsigned ids[] = {1070, 1071, 1072, 1073, 1074, 1075, 1076, 1077};
        // Bytes each button is expected to produce, in the order of `ids`; they sum to 30, the
        // number of hex pairs in the final console string.
        const int counts[] = {6, 4, 4, 4, 4, 4, 2, 2};
        int bytes = 0;
        for (int i = 0; i < 8; ++i) {
            QVERIFY(bar->button(ids[i])->isEnabled());
            QTest::mouseClick(bar->button(ids[i]), Qt::LeftButton);
            bytes += counts[i];
            // The console shows each byte as two hex digits and a space, so three characters per
            // byte: after the first button, 6 bytes need at least 18 characters; after all eight,
            // 30 bytes need 90.
            QTRY_VERIFY_WITH_TIMEOUT(int(console.size()) >= bytes * 3, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 00AA"), 10000);
        // The whole console must equal the concatenated sequences followed by the firmware's
        // closing message, so both the bytes and their order are checked.
        QCOMPARE(QString::fromStdString(console),
                 QString("1D 38 53 D3 B8 9D 1D 01 81 9D 38 0F 8F B8 38 01 81 B8 1D 0F 8F 9D 1D 40 C0 9D 3B BB 58 D8 keys ok"));
        bar->grab().save(kBin + "/desktop_key_bar.png");
        w.keyboard_bar()->grab().save(kBin + "/desktop_keyboard_bar.png");
        QCOMPARE(w.keyboard_bar()->widget()->size(), QSize(CKeyboardBar::WIDTH, CKeyboardBar::HEIGHT));

        w.action(ID_DEBUG_BREAK)->trigger();
        QTRY_VERIFY(!w.shell().running());
        w.refresh();
        // While in break the buttons are disabled again, as with no machine.
        QVERIFY(!bar->button(1070)->isEnabled());  // break
        w.command(ID_DEBUG_STOP);
    }

    void media_buttons_insert_and_eject() {
        // Zero-filled images are enough here, since the test only checks media presence and never
        // reads their contents.
        const QString first = write_file("devices_a.img", QByteArray(1474560, '\0'));
        const QString second = write_file("devices_b.img", QByteArray(1474560, '\0'));
        // Sixteen 2048-byte blocks, 32768 bytes, for the CD image.
        const QString iso = write_file("devices_cd.iso", QByteArray(2048 * 16, '\0'));
        CMainFrame w;
        w.resize(1000, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.open_config(key_bar_vm("devices_media", "[floppya]\ntype=1\npath=" + first +
                                                              "\n[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\n"
                                                              "inserted=0\ndev=" + iso + "\n")));
        w.refresh();
        QAction* a = debugger_button(w, "Insert/eject floppy A:");
        QAction* b = debugger_button(w, "Insert/eject floppy B:");
        QAction* cd = debugger_button(w, "Insert/eject CD-ROM");
        QVERIFY(a && b && cd);
        QVERIFY(!a->isEnabled() && !b->isEnabled() && !cd->isEnabled());  // no machine
        w.command(ID_DEBUG_GO);
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 0011"), 30000);
        w.action(ID_DEBUG_BREAK)->trigger();
        QTRY_VERIFY(!w.shell().running());
        w.refresh();
        // Only floppy A and the CD-ROM are configured, so floppy B's button stays disabled even
        // with a machine present.
        QVERIFY(a->isEnabled() && !b->isEnabled() && cd->isEnabled());
        QVERIFY(!a->isChecked() && !cd->isChecked());
        auto* fdc = dynamic_cast<CFloppy*>(w.shell().machine().devices->floppy);
        QVERIFY(fdc);
        {
            // The answerer lives only in this block; leaving the block stops its timer, so later
            // dialogs are not answered by mistake.
            ModalAnswerer cancel(choose({}));
            // trigger() returns only after the nested dialog has closed, which is why the count
            // can be checked straight after.
            a->trigger();  // the dialog is cancelled: the configured image goes in
            QCOMPARE(cancel.count, 1);
        }
        QVERIFY(fdc->get_media_status(0));
        QVERIFY(a->isChecked());
        a->trigger();  // eject, no dialog
        QVERIFY(!fdc->get_media_status(0));
        {
            ModalAnswerer pick(choose(second));
            a->trigger();
            QCOMPARE(pick.count, 1);
        }
        QVERIFY(fdc->get_media_status(0));
        // Picking a file also replaces the configured path in the global options.
        QCOMPARE(QString::fromUtf8(g_vm_options.floppy[0].path), second);
        {
            ModalAnswerer pick(choose(iso));
            cd->trigger();
            QCOMPARE(pick.count, 1);
        }
        QVERIFY(cd->isChecked());
        w.grab().save(kBin + "/desktop_media_buttons.png");
        w.command(ID_DEBUG_STOP);
    }

    // The configured external program is started with the chosen database; it follows
    // the steps and asks for more, which the main window takes while in break.
    void external_disassembler_follows_and_steps() {
        // Points the link at the helper peer built with the tests, which answers with a fixed
        // pattern.
        QVERIFY(set_external_disassembler_path((kBin + "/bin/disasm_peer").toStdString()));
        const QString db = write_file("devices_link.idb", "database");
        // Removes the peer's output file left by an earlier run, so the line count below starts
        // from nothing.
        QFile::remove(db + ".txt");
        CMainFrame w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.open_config(key_bar_vm("devices_link")));
        w.command(ID_DEBUG_STEP_INTO);  // builds the machine in break
        QVERIFY(w.shell().has_machine());
        {
            ModalAnswerer pick(choose(db));
            w.command(ID_IDA_LINK);
            QCOMPARE(pick.count, 1);
        }
        QVERIFY(w.shell().disasm_link().active());
        const uint64_t before = w.shell().debugger().executed_op_count();
        w.command(ID_DEBUG_STEP_INTO);  // the first address goes out; the peer asks for two more steps
        // One step from the command plus the two the peer asks for gives at least three executed
        // operations.
        QTRY_VERIFY_WITH_TIMEOUT(w.shell().debugger().executed_op_count() >= before + 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shell().disasm_link().active(), 10000);  // the peer ended after three
        QFile f(db + ".txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // One line per address the peer received, three in all.
        QCOMPARE(lines.size(), 3);
        for (const QString& line : lines) QVERIFY2(line.startsWith("0 0 f"), qPrintable(line));
        w.command(ID_DEBUG_STOP);

        // An unusable program is reported and the link stays off.
        QVERIFY(set_external_disassembler_path("relative/idat"));
        // Answers the file dialog with the database so the link gets as far as checking the
        // program, then closes the error box that follows.
        ModalAnswerer boxes([](QWidget* d) {
            if (auto* dialog = qobject_cast<QFileDialog*>(d)) {
                dialog->selectFile(QStringLiteral(ZEL_BINARY_DIR) + "/tests/ui/devices_link.idb");
                static_cast<QDialog*>(dialog)->accept();
            } else {
                d->close();
            }
        });
        w.command(ID_IDA_LINK);
        // Waits until the error box has been seen, and checks that no other message box came up.
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("not an absolute path"), qPrintable(boxes.texts[0]));
        QVERIFY(!w.shell().disasm_link().active());
    }
};

// Runs the slots in declaration order inside a QApplication, which the widgets and QTest events
// need.
QTEST_MAIN(DevicesDesktopTest)
#include "devices_desktop_test.moc"
