/*
 * Shows the machine's panics and messages as modal dialogs over the main window. Each dialog is
 * wrapped in `in_dialog`. Debug console output is kept in a bounded buffer and echoed to stdout.
 */
#include "ui/qt/desktop_host.h"

#include <QMessageBox>
#include <cstdio>

#include "ui/qt/panic_dialog.h"

int CDesktopHost::panic_dialog(const char* message) {
    in_dialog = true;
    CPanicDlg dialog(QString::fromUtf8(message), m_parent);
    const int result = dialog.exec();
    in_dialog = false;
    // Closing the window without a choice is no choice: carry on as with Ignore.
    return result == QDialog::Rejected ? PANIC_IGNORE : result;
}

void CDesktopHost::message_box(const char* text, MessageIcon icon) {
    in_dialog = true;
    const QString caption = QObject::tr("Emulator ZEL");
    const QString body = QString::fromUtf8(text);
    switch (icon) {
    case MSG_ERROR:
        QMessageBox::critical(m_parent, caption, body);
        break;
    case MSG_WARNING:
        QMessageBox::warning(m_parent, caption, body);
        break;
    // Any icon other than error or warning gets the information box.
    default:
        QMessageBox::information(m_parent, caption, body);
        break;
    }
    in_dialog = false;
}

void CDesktopHost::on_debug_console(const char* data, size_t len) {
    console.append(data, len);
    // Past 1 MiB, the oldest bytes are dropped so the newest 512 KiB remain. Example: 1,048,577
    // bytes lose their first 524,289.
    if (console.size() > (1u << 20)) console.erase(0, console.size() - (1u << 19));
    fwrite(data, 1, len, stdout);
    fflush(stdout);
}
