// The panic dialog: the reason, and the operator's choice of how the machine goes on.
#pragma once

#include <QDialog>

class QPushButton;

class CPanicDlg : public QDialog {
    Q_OBJECT
public:
    CPanicDlg(const QString& message, QWidget* parent = nullptr);

    QPushButton* abort_button() const { return m_abort; }
    QPushButton* debug_button() const { return m_debug; }
    QPushButton* ignore_button() const { return m_ignore; }

private:
    QPushButton* m_abort;
    QPushButton* m_debug;
    QPushButton* m_ignore;
};
