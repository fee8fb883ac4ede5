// Listing windows: a listing file (IDA, TASM, MASM, nasm) or the emulated memory
// disassembled, line by line beside each line's linear address. They mark the current
// instruction, the target of the current relative jump with the jump's direction, and
// the execution breakpoints in the margin (a click there toggles one), follow the
// processor while it is stepped, and colour a file listing's lines by what has run.
#pragma once

#include <QAbstractScrollArea>
#include <QMdiSubWindow>
#include <functional>
#include <memory>

#include "debugger/listing/listing.h"
#include "debugger/listing/mem_listing.h"
#include "ui/listing_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class CDebugAdapter;

class CListingView : public QAbstractScrollArea, public IWndListing {
    Q_OBJECT
public:
    static constexpr int MARGIN = 20;        // pixels
    static constexpr int ADDRESS_CHARS = 9;  // "%08X "

    // A file listing (owned from here on) or, with `file` null, memory disassembly.
    CListingView(CListingManager& manager, CDebugAdapter& debugger, std::unique_ptr<CListing> file,
                 QWidget* parent = nullptr);
    ~CListingView() override;

    CListing* file() const { return m_file.get(); }
    CMemListing* memory() const { return m_file ? nullptr : m_memory.get(); }
    size_t row_count() const;
    QString row_text(size_t row) const;
    uint32_t row_address(size_t row) const;
    long line_of(uint32_t a) const;

    long caret_row() const { return m_caret_row; }
    void set_caret(long row, long column = 0);
    long top_row() const;
    long visible_rows() const;
    // File listing: show a's line (ShowLineWithAddr). Memory: reload when needed and
    // show it without moving the caret.
    void show_line_with_addr(uint32_t a);
    // Memory: reload the window at `a`.
    void load_memory(uint32_t a);
    void toggle_breakpoint_at_caret();
    // The processor's current instruction, when there is a processor.
    bool current(uint32_t* address) const;

    // IWndListing
    bool is_addr_in_range(uint32_t a) const override;
    void show_cur_exe_line() override;
    uint32_t caret_addr() const override;
    void set_auto_follow(bool on) override { m_auto_follow = on; }
    bool auto_follow() const override { return m_auto_follow; }
    void invalidate_window() override { viewport()->update(); }
    void opcode_begin(uint32_t address, unsigned length) override;

    void update_scroll_ranges();

signals:
    void caret_moved();

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void scroll_to_top_row(long row);
    void keep_caret_visible();
    bool running() const;
    void find_text();

    CListingManager& m_manager;
    CDebugAdapter& m_debugger;
    std::unique_ptr<CListing> m_file;
    std::unique_ptr<CMemListing> m_memory;
    bool m_auto_follow = true;
    long m_caret_row = 0;
    long m_caret_column = 0;
    long m_remembered_column = 0;
    int m_cell_w = 8;
    int m_cell_h = 16;
    QString m_find;
};

// The frame of a listing: the header above the view. File listings: "Go to" with its
// result, the base address and the coverage; memory disassembly: the address and
// "Auto".
class CListingFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    CListingFrame(CListingManager& manager, CDebugAdapter& debugger, std::unique_ptr<CListing> file);
    ~CListingFrame() override;
    CListingView* view() const { return m_view; }
    // The idle refresh: the coverage text.
    void refresh();
    // Shows the processor's current instruction (memory: loads the window there).
    void show_current();
    QLineEdit* goto_edit() const { return m_goto; }
    QLineEdit* base_edit() const { return m_base; }
    QCheckBox* auto_box() const { return m_auto; }
    QLabel* coverage_label() const { return m_coverage; }

private:
    void evaluate(bool enter);
    CListingManager& m_manager;
    CDebugAdapter& m_debugger;
    CListingView* m_view = nullptr;
    QLineEdit* m_goto = nullptr;
    QLineEdit* m_result = nullptr;
    QLineEdit* m_base = nullptr;
    QLabel* m_coverage = nullptr;
    QCheckBox* m_auto = nullptr;
};
