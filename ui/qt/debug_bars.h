// The processor's register bars and the I/O device list: the "Регистры ЦП" bar
// (the text dump the debugger refreshes), the register editor bar for the general
// registers, and the list of the ports each device answers.
#pragma once

#include <QDockWidget>
#include <QWidget>
#include <string>

class QLabel;
class QListWidget;
class QTableWidget;
class CCpu;
class CDevices;

// "Регистры ЦП": the processor dump, rebuilt by update_state.
class CRegBar final : public QDockWidget {
    Q_OBJECT
public:
    explicit CRegBar(QWidget* parent = nullptr);
    // Rebuilds the text from `cpu` (empty without one); repaints only on a change.
    void update_state(const CCpu* cpu);
    QString text() const;

private:
    QLabel* m_label;
    std::string m_text;
};

// The register editor: the eight general registers, editable while the machine is
// in break (an expression per value).
class CRegisterBar final : public QDockWidget {
    Q_OBJECT
public:
    explicit CRegisterBar(QWidget* parent = nullptr);
    // `editable` while the machine stands still.
    void update_state(CCpu* cpu, bool editable);
    QTableWidget* table() const { return m_table; }

private:
    void edited(int row, int column);
    QTableWidget* m_table;
    CCpu* m_cpu = nullptr;
    bool m_filling = false;
};

// "Устройства ввода-вывода": the ports each device of the machine registered.
class CIoDevListFrame final : public QWidget {
    Q_OBJECT
public:
    explicit CIoDevListFrame(QWidget* parent = nullptr);
    void fill(const CDevices* devices);
    QListWidget* list() const { return m_list; }

private:
    QListWidget* m_list;
};
