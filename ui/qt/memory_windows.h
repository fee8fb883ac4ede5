// The debugger's character-cell windows: the scrolling text window every dump and
// listing window is built on, the memory dump window with its header, the
// save-to-file dialog, the eight-digit address editor and the Find dialog. The texts
// they show come from ui/debug_views.h.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/debug_views.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class CShell;

// The application's shared fixed-pitch font.
QFont debugger_font();

// A window of character cells: rows of text, a caret cell, scroll bars that move by
// line, page and thumb (the mouse wheel does not scroll), Ctrl+F to search the text.
class CTextScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CTextScrollView(QWidget* parent = nullptr);

    virtual int total_rows() const = 0;
    virtual int total_columns() const = 0;
    // The text of `row` as the search sees it.
    virtual std::string row_text(int row) const = 0;

    int caret_row() const { return m_caret_row; }
    int caret_column() const { return m_caret_col; }
    void set_caret(int row, int column);
    int first_row() const;
    int first_column() const;
    int visible_rows() const;
    int visible_columns() const;
    QSize cell() const { return m_cell; }
    // Makes `row` the first visible one unless it is visible already; then repaints.
    void show_line(int row);
    void update_scroll_info();
    // Opens the Find dialog and moves the caret to the next match.
    void find();
    bool find_next(const FindOptions& options);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    virtual void paint_row(QPainter& p, int row, int y) = 0;

private:
    QSize m_cell;
    int m_caret_row = 0;
    int m_caret_col = 0;
    FindOptions m_find;
};

// The dump body: a 16-bytes-per-line snapshot with its unit size.
class CDumpView final : public CTextScrollView {
    Q_OBJECT
public:
    explicit CDumpView(QWidget* parent = nullptr);
    void set_snapshot(const uint8_t* data, unsigned count, uint32_t base);
    void set_unit(unsigned unit);
    unsigned unit() const { return m_unit; }
    uint32_t base() const { return m_base; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    int total_rows() const override { return static_cast<int>(dump_line_count(static_cast<unsigned>(m_bytes.size()))); }
    int total_columns() const override { return kDumpColumns; }
    std::string row_text(int row) const override;

signals:
    void unit_chosen(unsigned unit);
    void save_requested();

protected:
    void paint_row(QPainter& p, int row, int y) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_base = 0;
    unsigned m_unit = 1;
};

// "Память: Дамп": the header (address expression, result, unit size, Compare) over
// the dump body. Each one is independent and shows a snapshot taken on demand.
class CDumpMemFrame final : public QWidget {
    Q_OBJECT
public:
    CDumpMemFrame(CShell& shell, QWidget* parent = nullptr);
    // Reads the snapshot at `linear` (nothing without a processor) and shows it.
    bool read_snapshot(uint32_t linear);
    // Evaluates the address field; on success shows the result and reads there.
    bool go();
    void set_unit(unsigned unit);
    // Reads the snapshot again and reports what changed since the last one.
    std::string compare();
    void save_to_file();
    CDumpView* body() const { return m_body; }
    QLineEdit* address_edit() const { return m_address; }
    QLineEdit* result_edit() const { return m_result; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void evaluate();
    CShell& m_shell;
    CDumpView* m_body;
    QLineEdit* m_address;
    QLineEdit* m_result;
    QRadioButton* m_units[3];
};

// "Копирование участка памяти в файл".
class CMemToFileDlg final : public QDialog {
    Q_OBJECT
public:
    CMemToFileDlg(CShell& shell, uint32_t snapshot, QWidget* parent = nullptr);
    QLineEdit* from() const { return m_from; }
    QLineEdit* to() const { return m_to; }
    QLineEdit* file() const { return m_file; }
    void accept() override;

private:
    CShell& m_shell;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QLineEdit* m_file;
};

// The eight-digit hexadecimal address editor.
class CAddr32Edit final : public QWidget {
    Q_OBJECT
public:
    explicit CAddr32Edit(QWidget* parent = nullptr);
    void set_value(uint32_t value);
    uint32_t value() const { return m_model.value(); }
    const CAddr32Model& model() const { return m_model; }
    QSize sizeHint() const override;

signals:
    void returnPressed();

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

private:
    int digit_width() const;
    CAddr32Model m_model;
};

// "Find".
class CFindDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CFindDlg(const FindOptions& initial, QWidget* parent = nullptr);
    FindOptions options() const;

private:
    QLineEdit* m_what;
    QCheckBox* m_word;
    QCheckBox* m_case;
    QRadioButton* m_up;
    QRadioButton* m_down;
};

// The result of a register or memory Compare (read-only text, the note, OK).
class CCompareResultDlg final : public QDialog {
    Q_OBJECT
public:
    CCompareResultDlg(const QString& title, const QString& text, const QString& note, QWidget* parent = nullptr);
};
