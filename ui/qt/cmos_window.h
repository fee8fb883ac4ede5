// The CMOS debugger's window: the header (column labels, the two "break on all"
// switches, Copy, Compare and Compare with an image file) over the register list
// with its in-place description editor.
#pragma once

#include <QWidget>

#include "debugger/cmos/cmos_debugger.h"
#include "ui/qt/memory_windows.h"

class QCheckBox;
class QLineEdit;

// One row per register: number, value (new and old when changed), R/W break marks
// with their hits, and the description.
class CWndCmosBody final : public CTextScrollView {
    Q_OBJECT
public:
    CWndCmosBody(CCmosVDebugger& debugger, QWidget* parent = nullptr);
    int total_rows() const override { return CCmosVDebugger::REG_COUNT; }
    int total_columns() const override { return 80; }
    std::string row_text(int row) const override;
    // The column (1..5) at character cell `column`.
    static int column_at(int column);
    // Scrolls the first hit row to the fourth visible place and repaints.
    void refresh();
    // Opens the description editor over `row`.
    void edit_description(int row);
    // Stores the editor's text (Enter, or a click elsewhere).
    void commit_edit();
    void cancel_edit();
    QLineEdit* editor() const { return m_editor; }

protected:
    void paint_row(QPainter& p, int row, int y) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    CCmosVDebugger& m_debugger;
    QLineEdit* m_editor;
    int m_edit_row = -1;
};

class CCmosFrame final : public QWidget, public ICmosDebuggerView {
    Q_OBJECT
public:
    CCmosFrame(CCmosVDebugger& debugger, QWidget* parent = nullptr);
    ~CCmosFrame() override;
    void* handle() override { return static_cast<QWidget*>(this); }
    QSize sizeHint() const override { return QSize(600, 420); }
    void refresh() override;
    CWndCmosBody* body() const { return m_body; }
    // The result text shown by Compare (also kept for the tests).
    QString compare();
    void compare_with_file(const QString& path);
    const QString& last_compare() const { return m_last_compare; }

private:
    void show_compare(const std::string& text);
    CCmosVDebugger& m_debugger;
    CWndCmosBody* m_body;
    QCheckBox* m_read_all;
    QCheckBox* m_write_all;
    QString m_last_compare;
};
