/*
 * Three debugger panels. One is a dock showing the CPU register dump as selectable text. One is a
 * dock with an editable table of the eight general registers. One is a window listing I/O device
 * ranges. Each is refreshed when its owner calls update_state or fill with the current CPU or
 * devices, and the formatting and register access come from debug_views helpers. The editable
 * table writes an entry through set_general_register and then refills itself from the CPU.
 */
#include "ui/qt/debug_bars.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/debug_views.h"
#include "ui/qt/memory_windows.h"
#include "vm/devices.h"

CRegBar::CRegBar(QWidget* parent) : QDockWidget(tr("Регистры ЦП"), parent) {
    setObjectName("bar_registers");
    auto* scroll = new QScrollArea(this);
    m_label = new QLabel(scroll);
    m_label->setObjectName("registers_text");
    m_label->setFont(debugger_font());
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setMargin(4);
    scroll->setWidget(m_label);
    scroll->setWidgetResizable(true);
    setWidget(scroll);
}

void CRegBar::update_state(const CCpu* cpu) {
    std::string text = format_register_text(cpu);
    // The label is replaced only when the formatted dump differs, so an unchanged CPU leaves the
    // label and any selection in it untouched.
    if (text == m_text) return;
    m_text = std::move(text);
    m_label->setText(QString::fromStdString(m_text).trimmed());
}

// This returns the stored dump untrimmed, while the label shows the trimmed text.
QString CRegBar::text() const { return QString::fromStdString(m_text); }

CRegisterBar::CRegisterBar(QWidget* parent) : QDockWidget(tr("Регистры"), parent) {
    setObjectName("bar_register_editor");
    m_table = new QTableWidget(8, 2, this);
    m_table->setObjectName("register_table");
    m_table->setFont(debugger_font());
    m_table->horizontalHeader()->setVisible(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setFrameShadow(QFrame::Sunken);
    setWidget(m_table);
    resize(320, 240);
    connect(m_table, &QTableWidget::cellChanged, this, &CRegisterBar::edited);
}

void CRegisterBar::update_state(CCpu* cpu, bool editable) {
    m_cpu = cpu;
    // m_filling makes edited() ignore the cellChanged signals that setItem and setText send while
    // the table is refilled.
    m_filling = true;
    const std::vector<RegisterRow> rows = general_registers(cpu);
    for (int r = 0; r < 8; ++r) {
        // Rows past what general_registers returns get an empty value and are not editable. The
        // same happens to every value cell when editable is false.
        const bool has = static_cast<size_t>(r) < rows.size();
        static const char* const kOrder[8] = {"EAX", "EBX", "ECX", "EDX", "ESP", "EBP", "ESI", "EDI"};
        auto* name = m_table->item(r, 0);
        if (!name) {
            name = new QTableWidgetItem(kOrder[r]);
            name->setFlags(Qt::ItemIsEnabled);
            m_table->setItem(r, 0, name);
        }
        const QString value = has ? QString::asprintf("%08X", rows[static_cast<size_t>(r)].value) : QString();
        auto* item = m_table->item(r, 1);
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(r, 1, item);
        }
        // A cell being edited keeps the operator's text.
        // (the open editor is a child of the table's viewport and has the focus).
        QWidget* focus = QApplication::focusWidget();
        // A cell counts as being edited when the focus is inside the table's viewport and the cell
        // is current; its text is then left alone.
        const bool editing = focus && m_table->viewport()->isAncestorOf(focus) && m_table->currentItem() == item;
        if (item->text() != value && !editing) item->setText(value);
        item->setFlags(has && editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                       : Qt::ItemIsEnabled);
    }
    m_table->resizeColumnToContents(0);
    m_filling = false;
}

void CRegisterBar::edited(int row, int column) {
    if (m_filling || column != 1 || !m_cpu) return;
    const std::string name = m_table->item(row, 0)->text().toStdString();
    std::string text = m_table->item(row, 1)->text().trimmed().toStdString();
    // A bare value is hexadecimal, as the register bar shows it.
    if (!text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) text = "0x" + text;
    std::string error;
    if (!set_general_register(m_cpu, name, text, &error))
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(error));
    // The table is refilled from the CPU whether or not the write succeeded. An entry that was
    // refused therefore gives way to the value the register still holds.
    update_state(m_cpu, true);
}

CIoDevListFrame::CIoDevListFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("io_list");
    setWindowTitle(tr("Устройства ввода-вывода"));
    m_list = new QListWidget(this);
    m_list->setObjectName("io_list_items");
    m_list->setFont(debugger_font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    resize(420, 360);
}

void CIoDevListFrame::fill(const CDevices* devices) {
    m_list->clear();
    // A null device set leaves the list empty.
    if (!devices) return;
    for (const IoDeviceRange& r : io_device_list(*devices)) m_list->addItem(QString::fromStdString(format_io_range(r)));
}
