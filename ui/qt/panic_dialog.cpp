/*
 * Shows the panic reason as read-only text and ends exec with one of the PANIC_ codes from
 * vm/host.h, depending on the button pressed.
 */
#include "ui/qt/panic_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "vm/host.h"

CPanicDlg::CPanicDlg(const QString& message, QWidget* parent) : QDialog(parent) {
    setObjectName("panic_dialog");
    setWindowTitle(tr("Emulator ZEL") + " " + tr("Паника"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("&Причина паники:"), this);
    auto* text = new QTextEdit(this);
    text->setObjectName("panic_reason");
    text->setReadOnly(true);
    // Only the first 2048 characters of the reason are shown.
    text->setPlainText(message.left(2048));
    label->setBuddy(text);
    layout->addWidget(label);
    layout->addWidget(text);

    auto* buttons = new QHBoxLayout;
    m_abort = new QPushButton(tr("&Abort"), this);
    m_debug = new QPushButton(tr("Debug (Single Step Mode)"), this);
    m_ignore = new QPushButton(tr("&Ignore"), this);
    // Created hidden and wired to PANIC_DEVELOPER, but it has no object name and no accessor.
    auto* developer = new QPushButton("4DvlprOnly!", this);
    developer->hide();
    m_abort->setObjectName("panic_abort");
    m_debug->setObjectName("panic_debug");
    m_ignore->setObjectName("panic_ignore");
    // Abort is the default button, so Enter picks it.
    m_abort->setDefault(true);
    m_abort->setAutoDefault(true);
    for (QPushButton* b : {m_abort, m_debug, m_ignore, developer}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(m_abort, &QPushButton::clicked, this, [this] { done(PANIC_ABORT); });
    connect(m_debug, &QPushButton::clicked, this, [this] { done(PANIC_DEBUG); });
    connect(m_ignore, &QPushButton::clicked, this, [this] { done(PANIC_IGNORE); });
    connect(developer, &QPushButton::clicked, this, [this] { done(PANIC_DEVELOPER); });
    resize(520, 300);
}
