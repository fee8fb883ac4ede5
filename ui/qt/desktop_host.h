// The desktop as host of the machine: panics and messages become dialogs over the
// main window; POST codes and the firmware's consoles are kept for the status bar.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "vm/host.h"

class CDesktopHost final : public IHostUI {
public:
    explicit CDesktopHost(QWidget* parent) : m_parent(parent) {}

    int panic_dialog(const char* message) override;
    void message_box(const char* text, MessageIcon icon) override;
    void on_post_code(unsigned code) override { last_post = code; }
    void on_bios_message(const char* line) override { last_bios_message = QString::fromUtf8(line).trimmed(); }
    void on_debug_console(const char* data, size_t len) override;

    unsigned last_post = 0;
    QString last_bios_message;
    // What the firmware wrote to the debug console ports, also echoed on stdout.
    std::string console;
    // Set while a modal dialog of the host is up (the run timer must not re-enter).
    bool in_dialog = false;

private:
    QWidget* m_parent;
};
