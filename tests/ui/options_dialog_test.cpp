// The catalogue, the new-configuration, image and session options dialogs as a person
// meets them: the real main window under X (Xvfb in CI), its commands opening the
// dialogs, fields typed into and buttons clicked with QTest. Screenshots of each
// dialog are written to the build folder.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <vector>

#include "config/vm_options.h"
#include "ui/commands.h"
#include "ui/qt/catalogue_dialogs.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/options_dialog.h"
#include "ui/qt/translations.h"

namespace {

const QString kBin = QStringLiteral(ZEL_BINARY_DIR);

void shot(QWidget* w, const QString& name) { w->grab().save(kBin + "/" + name + ".png"); }

// Answers the modal windows as they come up, one step each, in order. A window that
// comes back to the front after another closed counts as a new one. Steps must not
// block: whatever opens or closes a modal window is posted with later().
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(40);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // After a failed check the windows are closed, so the test ends rather than hangs.
            if (w && QTest::currentTestFailed()) {
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                return;
            }
            if (!w || w == m_last || !w->isVisible() || m_next >= m_steps.size()) return;
            m_last = w;
            if (auto* box = qobject_cast<QMessageBox*>(w)) boxes << box->windowTitle() + ": " + box->text();
            s_not_yet = false;
            m_steps[m_next++](w);
            if (s_not_yet) {
                // The step waits for something (a nested dialog's exec() to return): again on the next tick.
                --m_next;
                m_last = nullptr;
                if (qobject_cast<QMessageBox*>(w)) boxes.removeLast();
            }
        });
        m_timer.start();
    }
    bool done() const { return m_next == m_steps.size(); }
    // Called by a step that cannot go on yet; it runs again on the next tick.
    static void not_yet() { s_not_yet = true; }
    QStringList boxes;

private:
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    static inline bool s_not_yet = false;
};

void later(std::function<void()> f) { QTimer::singleShot(0, qApp, std::move(f)); }

void click_later(QWidget* parent, const QString& name) {
    QPushButton* b = parent->findChild<QPushButton*>(name);
    QVERIFY2(b, qPrintable(name));
    later([b] { b->click(); });
}

void type_into(QWidget* dialog, const QString& key, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(key);
    QVERIFY2(edit && edit->isEnabled(), qPrintable(key));
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QCOMPARE(edit->text(), text);
}

void choose(QWidget* dialog, const QString& key, const QString& value) {
    auto* combo = dialog->findChild<QComboBox*>(key);
    QVERIFY2(combo, qPrintable(key));
    const int i = combo->findData(value);
    QVERIFY2(i >= 0, qPrintable(value));
    combo->setCurrentIndex(i);
}

void accept_box(QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    later([box] { box->accept(); });
}

QString write_file(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(text.toUtf8());
    return path;
}

}  // namespace

class OptionsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(chdir(ZEL_SOURCE_DIR) == 0);  // where ./flashdb.ini is
        install_translation(*QCoreApplication::instance());
    }

    // File > Open shows the catalogue of the folder; a chosen row opens as the session
    // and its folder becomes the catalogue's.
    void catalogue_lists_the_folder_and_opens_the_choice() {
        QTemporaryDir dir;
        const QString d = dir.path();
        write_file(d + "/alpha.vm", "[general]\nname=Alpha board\n[misc]\nlogfilename=" + d + "/alpha.log\n");
        write_file(d + "/beta.vm", "[misc]\nlogfilename=" + d + "/beta.log\n");
        write_file(d + "/gamma.VM", "[general]\nname=capitals\n");
        QDir().mkdir(d + "/folder.vm");

        {
            QTemporaryDir empty;
            CSelectVMDlg dialog(empty.path());
            QCOMPARE(dialog.list()->topLevelItemCount(), 0);
            QVERIFY(!dialog.findChild<QPushButton*>("choose")->isEnabled());
        }

        CMainFrame w;
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.set_catalogue_dir(d);
        ModalScript script({[&](QWidget* dlg) {
            auto* list = dlg->findChild<QTreeWidget*>("vm_list");
            QVERIFY(list);
            QCOMPARE(list->topLevelItemCount(), 2);
            QCOMPARE(list->topLevelItem(0)->text(1), QString("Alpha board"));
            QCOMPARE(list->topLevelItem(1)->text(1), QString("<none>"));
            QVERIFY(list->topLevelItem(0)->isSelected());
            QCOMPARE(dlg->findChild<QLineEdit*>("location")->text(), d);
            QVERIFY(dlg->findChild<QPushButton*>("choose")->isEnabled());
            shot(dlg, "dialog_catalogue");
            list->setCurrentItem(list->topLevelItem(1));
            click_later(dlg, "choose");
        }});
        w.command(ID_FILE_OPEN_CONFIG);
        QVERIFY(script.done());
        QVERIFY(w.shell().session_open());
        QCOMPARE(QString::fromStdString(w.shell().path()), d + "/beta.vm");
        QCOMPARE(w.catalogue_dir(), d);
    }

    // A configuration made entirely in the dialogs: a new file, its options typed in
    // page by page, a hard-disk image made from the IDE page. It then runs in the
    // desktop and under zel-headless.
    void configuration_made_in_the_dialogs_runs_in_both_programs() {
        QTemporaryDir dir;
        const QString d = dir.path();
        const QString rom = kBin + "/firmware/tests/kbd_echo.bin";
        const QString vm = d + "/made.vm";
        CMainFrame w;
        w.resize(1000, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.set_catalogue_dir(d);
        QPointer<CSessionOptionsDlg> options;
        auto page = [&](int i) { options->page_list()->setCurrentRow(i); };
        ModalScript script({
            // New configuration: OK with no name is refused with the message.
            [&](QWidget* dlg) {
                QCOMPARE(dlg->objectName(), QString("create_vm"));
                QCOMPARE(dlg->findChild<QLineEdit*>("location")->text(), d);
                click_later(dlg, "ok");
            },
            accept_box,
            [&](QWidget* dlg) {
                QTest::keyClicks(dlg->findChild<QLineEdit*>("file_name"), "  made ");
                shot(dlg, "dialog_new_configuration");
                click_later(dlg, "ok");
            },
            // The options of the new configuration.
            [&](QWidget* dlg) {
                options = qobject_cast<CSessionOptionsDlg*>(dlg);
                QVERIFY(options);
                QCOMPARE(options->current_page(), 0);
                type_into(dlg, "general/name", "Made in the dialogs");
                type_into(dlg, "memory/megs", "16");
                QCOMPARE(dlg->findChild<QLineEdit*>("misc/logfilename")->text(), vm + ".log");
                shot(dlg, "dialog_options_general");
                page(1);
                type_into(dlg, "sysboard/rom", rom);
                choose(dlg, "sysboard/flash", "SST49LF002A");
                QVERIFY(dlg->findChild<QLabel*>("flash_info")->text().contains("ID = BF:57"));
                QVERIFY(dlg->findChild<QLabel*>("rom_size")->text().startsWith("Size: 256 KBytes"));
                shot(dlg, "dialog_options_sysboard");
                page(2);
                shot(dlg, "dialog_options_video");
                page(3);
                // 0 for the keyboard interval: switching away is refused, the page stays.
                type_into(dlg, "kbd/serial_delay", "0");
                later([&] { page(5); });
            },
            [&](QWidget* box) {
                QVERIFY2(script.boxes.last().contains("must be greater than zero"), qPrintable(script.boxes.last()));
                shot(box, "dialog_options_validation");
                accept_box(box);
            },
            [&](QWidget* dlg) {
                QCOMPARE(options->current_page(), 3);
                QCOMPARE(options->page_list()->currentRow(), 3);
                type_into(dlg, "kbd/serial_delay", "1500");
                shot(dlg, "dialog_options_input");
                page(4);
                choose(dlg, "floppya/type", "1");
                shot(dlg, "dialog_options_floppy");
                page(5);
                QVERIFY(!dlg->findChild<QLineEdit*>("ide.primary.master/path")->isEnabled());
                dlg->findChild<QCheckBox*>("ide.primary.master/present")->click();
                QVERIFY(dlg->findChild<QLineEdit*>("ide.primary.master/path")->isEnabled());
                click_later(dlg, "ide.primary.master/path#create");
            },
            // The image dialog: 20 cylinders of 16 heads and 63 sectors.
            [&](QWidget* img) {
                QCOMPARE(img->objectName(), QString("create_hdd_image"));
                QTest::keyClicks(img->findChild<QLineEdit*>("image_file"), d + "/hd.img");
                auto* cyl = img->findChild<QSpinBox*>("cylinders");
                cyl->selectAll();
                QTest::keyClicks(cyl, "20");
                QCOMPARE(img->findChild<QLabel*>("image_size")->text(),
                         QString("Size: 9 MBytes (10,321,920 bytes)\nCylinders: 20, Heads: 16, Sectors: 63"));
                shot(img, "dialog_hdd_image");
                click_later(img, "ok");
            },
            [&](QWidget* dlg) {
                if (dlg->findChild<QLineEdit*>("ide.primary.master/path")->text().isEmpty()) return ModalScript::not_yet();
                QCOMPARE(dlg->findChild<QLineEdit*>("ide.primary.master/path")->text(), d + "/hd.img.dsk");
                QVERIFY(dlg->findChild<QLabel*>("master_geometry")->text().contains("Cylinders: 20, Heads: 16, Sectors: 63"));
                shot(dlg, "dialog_options_ide");
                page(8);
                shot(dlg, "dialog_options_debug");
                // A PCI location the bus cannot have: OK refuses and the video page stays.
                page(2);
                dlg->findChild<QCheckBox*>("vga/is_pci")->click();
                type_into(dlg, "vga/pci_dev", "32");
                click_later(dlg, "ok");
            },
            [&](QWidget* box) {
                QVERIFY2(script.boxes.last().contains("Options Validation Error!") &&
                             script.boxes.last().contains("(vga/pci_dev): must be between 0 and 31"),
                         qPrintable(script.boxes.last()));
                accept_box(box);
            },
            [&](QWidget* dlg) {
                QCOMPARE(options->current_page(), 2);
                type_into(dlg, "vga/pci_dev", "2");
                click_later(dlg, "ok");
            },
        });
        w.command(ID_FILE_NEW_CONFIG);
        QVERIFY(script.done());
        QCOMPARE(script.boxes.size(), 3);
        QVERIFY2(script.boxes[0].contains("Please fill in the \"File name\" field"), qPrintable(script.boxes[0]));
        QVERIFY(w.shell().session_open());
        QCOMPARE(QString::fromStdString(w.shell().path()), vm);
        QCOMPARE(w.windowTitle(), QString("Made in the dialogs - Emulator ZEL"));

        // What the file holds now.
        QFile f(vm);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (const char* line : {"name=Made in the dialogs", "megs=16", "serial_delay=1500", "pci_dev=2",
                                    "is_pci=1", "flash=SST49LF002A", "chipset=Intel:i815:Rev1"})
            QVERIFY2(text.contains(line), qPrintable(QString(line) + " in\n" + text));

        // It runs in the desktop...
        w.command(ID_DEBUG_GO);
        QTRY_COMPARE_WITH_TIMEOUT(w.port80_text(), QString("Port 80 = 00AA"), 60000);
        shot(&w, "dialog_made_configuration_running");
        w.command(ID_DEBUG_STOP);
        w.command(ID_FILE_CLOSE_CONFIG);
        // ...and under the headless driver.
        QProcess headless;
        headless.start(kBin + "/bin/zel-headless", {vm, "--until-post", "AA", "--timeout", "60"});
        QVERIFY(headless.waitForFinished(120000));
        QVERIFY2(headless.exitCode() == 0, headless.readAllStandardError().constData());
    }

    // The session options of an open configuration: Cancel changes nothing; OK writes
    // what changed and keeps what the user typed by hand in the file.
    void session_options_cancel_keeps_and_ok_writes() {
        QTemporaryDir dir;
        const QString vm = write_file(dir.path() + "/hand.vm", "[general]\nname = typed by hand\n[vga]\npci_dev=40\n"
                                                               "[misc]\nlogfilename=" + dir.path() + "/hand.log\n");
        CMainFrame w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.action(ID_SESSION_OPTIONS)->isEnabled());
        QVERIFY(w.open_config(vm));
        w.refresh();
        QVERIFY(w.action(ID_SESSION_OPTIONS)->isEnabled());
        {
            ModalScript cancel({[](QWidget* dlg) {
                type_into(dlg, "general/name", "not kept");
                click_later(dlg, "cancel");
            }});
            w.command(ID_SESSION_OPTIONS);
            QVERIFY(cancel.done());
        }
        {
            ModalScript ok({[](QWidget* dlg) {
                QCOMPARE(dlg->findChild<QLineEdit*>("general/name")->text(), QString("typed by hand"));
                QCOMPARE(dlg->findChild<QLineEdit*>("vga/pci_dev")->text(), QString("40"));
                type_into(dlg, "misc/ips", "2000000");
                click_later(dlg, "ok");
            }});
            w.command(ID_SESSION_OPTIONS);
            QVERIFY(ok.done());
        }
        QFile f(vm);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(text.contains("name = typed by hand\n") && text.contains("pci_dev=40\n") && text.contains("ips=2000000"),
                 qPrintable(text));
        QVERIFY(!text.contains("not kept"));
    }

    // The image dialog refuses a folder it cannot write to and leaves nothing there.
    void image_dialog_reports_a_failed_creation() {
        QTemporaryDir dir;
        const QString target = dir.path() + "/no-such-folder/hd.img";
        CCreateHddImgDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.findChild<QLineEdit*>("image_file")->setText(target);
        ModalScript boxes({accept_box});
        later([&] { dialog.accept(); });
        QTRY_VERIFY(boxes.done());
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY2(boxes.boxes[0].startsWith("Create Error: Can't create new image \"" + target + "\""),
                 qPrintable(boxes.boxes[0]));
        QVERIFY(boxes.boxes[0].contains("No such file or directory"));
        QVERIFY(dialog.isVisible());  // the dialog stays for another try
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
