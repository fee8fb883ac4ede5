/*
 * Draws a listing in a scrolling view. The listing is either a file (CListing) or, when no file is
 * given, a disassembly of memory read through the CPU debugger (CMemListing). Each row shows an
 * address column, the text, and markers in a gray margin for breakpoints, the current instruction
 * and jump direction, plus a caret. Every view registers with the CListingManager, which can
 * invalidate all windows at once. CDebugAdapter supplies the current address and the breakpoints,
 * and opcode_begin lets execution move the view. CListingFrame wraps a view with a header: goto,
 * result, base and coverage for files, or an address field and an Auto box for memory.
 */
#include "ui/qt/listing_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "debugger/expr_eval.h"
#include "ui/debug_adapter.h"

namespace {

// The listing's colours (the system's own, as RGB).
const QColor kNormal(0x00, 0x00, 0x00);
const QColor kExecuted(0x00, 0x00, 0xFF);
const QColor kData(0x80, 0x80, 0x80);
const QColor kNoKind(0xFF, 0x00, 0x00);
const QColor kAddress(0x00, 0x00, 0x80);
const QColor kJumpTarget(0xFF, 0x80, 0xC0);
const QColor kCurrent(0xA6, 0xCA, 0xF0);

// All layout arithmetic assumes every character is m_cell_w wide, so the font must be fixed-pitch.
QFont listing_font() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

}  // namespace

CListingView::CListingView(CListingManager& manager, CDebugAdapter& debugger, std::unique_ptr<CListing> file,
                           QWidget* parent)
    : QAbstractScrollArea(parent), m_manager(manager), m_debugger(debugger), m_file(std::move(file)) {
    setObjectName(m_file ? "listing_view" : "memory_listing_view");
    // The window's "LSTW" mark: this is a listing window (four letters as one number).
    setProperty("LSTW", 0x4C535457);
    // Exactly one of m_file and m_memory is set, and every accessor below branches on m_file to
    // pick it.
    if (!m_file) m_memory = std::make_unique<CMemListing>();
    setFont(listing_font());
    const QFontMetrics fm(font());
    // Both cell sizes are at least 1, because rows and columns are computed by dividing by them.
    m_cell_w = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    m_cell_h = std::max(1, fm.height());
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    // A step of 1 makes the vertical value a row number and the horizontal value a character
    // count, which top_row and the paint offset rely on.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
    // Registration here is paired with remove_window in the destructor, so the manager never holds
    // a destroyed view.
    m_manager.add_window(this);
    update_scroll_ranges();
}

CListingView::~CListingView() { m_manager.remove_window(this); }

size_t CListingView::row_count() const { return m_file ? m_file->line_count() : m_memory->line_count(); }

QString CListingView::row_text(size_t row) const {
    if (row >= row_count()) return {};
    return QString::fromStdString(m_file ? m_file->text(row) : m_memory->text(row));
}

uint32_t CListingView::row_address(size_t row) const {
    // Memory rows past the end map to address 0. File rows are passed to the file unchecked.
    return m_file ? m_file->line_address(row) : (row < m_memory->line_count() ? m_memory->line_address(row) : 0);
}

long CListingView::line_of(uint32_t a) const { return m_file ? m_file->line_of(a) : m_memory->line_of(a); }

bool CListingView::is_addr_in_range(uint32_t a) const { return m_file ? m_file->in_range(a) : m_memory->in_range(a); }

// A negative caret row is read as row 0.
uint32_t CListingView::caret_addr() const { return row_address(static_cast<size_t>(std::max(0L, m_caret_row))); }

// Returns false, leaving `*address` untouched, when there is no CPU debugger or no processor.
bool CListingView::current(uint32_t* address) const {
    const CCpuVDebugger* d = m_debugger.cpu_debugger();
    if (!d || !d->cpu) return false;
    *address = d->current_address;
    return true;
}

bool CListingView::running() const {
    const CCpuVDebugger* d = m_debugger.cpu_debugger();
    return d && d->cpu && d->cpu->cpu_mode == EXEC_RUN;
}

long CListingView::top_row() const { return verticalScrollBar()->value(); }

// Counts only full rows, and never fewer than one. Example: a 100 px viewport with 16 px cells
// gives 6.
long CListingView::visible_rows() const { return std::max(1, viewport()->height() / m_cell_h); }

void CListingView::update_scroll_ranges() {
    const long rows = static_cast<long>(row_count());
    verticalScrollBar()->setPageStep(static_cast<int>(visible_rows()));
    // The top row may go up to rows minus the visible count. Example: 100 rows with 6 visible
    // gives a range of 0..94.
    verticalScrollBar()->setRange(0, static_cast<int>(std::max(0L, rows - visible_rows())));
    int widest = 0;
    // Only the first 20000 rows are measured, so longer lines further down may not be reachable by
    // horizontal scrolling.
    for (size_t i = 0, n = std::min<size_t>(row_count(), 20000); i < n; ++i)
        widest = std::max(widest, static_cast<int>(row_text(i).size()));
    // The column count is the text area's width in cells, with the address column taken off.
    const int columns = std::max(1, (viewport()->width() - MARGIN) / m_cell_w - ADDRESS_CHARS);
    horizontalScrollBar()->setPageStep(columns);
    horizontalScrollBar()->setRange(0, std::max(0, widest - columns));
}

void CListingView::scroll_to_top_row(long row) { verticalScrollBar()->setValue(static_cast<int>(row)); }

void CListingView::set_caret(long row, long column) {
    const long rows = static_cast<long>(row_count());
    // The row is clamped into the listing, and to 0 when it is empty. The column is only kept
    // non-negative and may lie past the line's end.
    m_caret_row = std::clamp(row, 0L, std::max(0L, rows - 1));
    m_caret_column = std::max(0L, column);
    viewport()->update();
    emit caret_moved();
}

// Scrolls the least needed. Example: top 10, 6 visible, caret at 17: 17 >= 16, so the top becomes
// 12.
void CListingView::keep_caret_visible() {
    if (m_caret_row < top_row()) scroll_to_top_row(m_caret_row);
    if (m_caret_row >= top_row() + visible_rows()) scroll_to_top_row(m_caret_row - visible_rows() + 1);
}

void CListingView::show_line_with_addr(uint32_t a) {
    if (m_file) {
        long top, line;
        // scroll_for gives both the new top and the line. When it fails, nothing moves.
        if (!m_file->scroll_for(a, top_row(), visible_rows(), &top, &line)) return;
        scroll_to_top_row(top);
        set_caret(line, 0);
        return;
    }
    if (!m_debugger.cpu_debugger() || !m_debugger.cpu_debugger()->cpu) return;
    // An address outside the loaded memory window reloads the window starting there. load_memory
    // also resets the caret and scroll to row 0.
    if (m_memory->line_of(a) < 0) load_memory(a);
    const long line = m_memory->line_of(a);
    // This scrolls only when the line is out of view, and leaves the caret alone.
    if (line >= 0 && (line < top_row() || line >= top_row() + visible_rows())) scroll_to_top_row(line);
    viewport()->update();
}

void CListingView::load_memory(uint32_t a) {
    if (!m_memory) return;
    CCpuVDebugger* d = m_debugger.cpu_debugger();
    // Reads go through the debugger's memory access in the current mode. Without a debugger, every
    // read reports failure.
    m_memory->load(a, d && d->is_32bit_mode(), [d](uint32_t linear, uint8_t* buffer, unsigned count) {
        return d && d->dbg_read_memory(linear, buffer, count);
    });
    update_scroll_ranges();
    set_caret(0, 0);
    scroll_to_top_row(0);
}

// Unlike show_line_with_addr, the memory case never reloads. It only moves when the current
// address is already in the window.
void CListingView::show_cur_exe_line() {
    uint32_t a;
    if (!current(&a)) return;
    if (m_file) {
        if (m_file->in_range(a)) show_line_with_addr(a);
        return;
    }
    const long line = m_memory->line_of(a);
    if (line < 0) return;
    if (line < top_row() || line >= top_row() + visible_rows()) scroll_to_top_row(line);
    set_caret(line, 0);
}

// Called as each instruction begins. A file listing counts the execution only while following, and
// scrolls only when the machine is stopped, so a free run does not repaint per instruction.
void CListingView::opcode_begin(uint32_t address, unsigned) {
    if (m_file) {
        if (!m_auto_follow) return;
        m_file->count_execution(address);
        if (!running()) show_cur_exe_line();
        return;
    }
    // Memory views ignore the machine while it runs. Without auto-follow, they only repaint, so
    // the current-line arrow moves.
    if (running()) return;
    if (m_auto_follow) {
        // Outside the window, or inside an instruction rather than at its start.
        if (m_memory->line_of(address) < 0) load_memory(address);
        show_cur_exe_line();
    } else {
        viewport()->update();
    }
}

void CListingView::toggle_breakpoint_at_caret() {
    if (!row_count()) return;
    m_debugger.toggle_breakpoint(caret_addr());
    // Every listing window is invalidated, so all of them show the changed breakpoint.
    m_manager.invalidate_all();
}

// The visible rows and columns depend on the viewport size, so the scroll ranges must follow it.
void CListingView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    update_scroll_ranges();
}

void CListingView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The caret is drawn only while the view has focus, so gaining or losing focus must repaint.
    viewport()->update();
}

void CListingView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void CListingView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QRect all = viewport()->rect();
    p.fillRect(all, palette().base());
    // The margin: a band of gray.
    p.fillRect(QRect(0, 0, MARGIN, all.height()), QColor(0x7F, 0x7F, 0x7F));
    // A file that is not loaded shows only the margin.
    if (m_file && !m_file->loaded()) return;
    const QFontMetrics fm(font());
    const long first = top_row();
    const long rows = static_cast<long>(row_count());
    const int hscroll = horizontalScrollBar()->value();
    uint32_t cur = 0;
    const bool have_cpu = current(&cur);
    const CCpuVDebugger* d = m_debugger.cpu_debugger();
    const int address_x = MARGIN;
    const int text_x = MARGIN + ADDRESS_CHARS * m_cell_w;
    // Stops at the last row or at the viewport's bottom edge, whichever comes first.
    for (long r = first; r < rows && (r - first) * m_cell_h < all.height(); ++r) {
        const int y = static_cast<int>(r - first) * m_cell_h;
        const size_t row = static_cast<size_t>(r);
        const uint32_t a = row_address(row);
        // Comment, label and macro lines share the address of the instruction after
        // them; the markers go on the instruction's own line only.
        const bool own_line = line_of(a) == r;
        const bool is_current = have_cpu && own_line && a == cur;
        if (have_cpu && own_line) {
            if (m_debugger.has_breakpoint(a)) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0xD0, 0x00, 0x00));
                p.drawEllipse(QRect(4, y + (m_cell_h - 12) / 2, 12, 12));
            }
            if (is_current) {
                QPainterPath arrow;
                const int cy = y + m_cell_h / 2;
                arrow.moveTo(3, cy - 4);
                arrow.lineTo(10, cy - 4);
                arrow.lineTo(10, cy - 7);
                arrow.lineTo(17, cy);
                arrow.lineTo(10, cy + 7);
                arrow.lineTo(10, cy + 4);
                arrow.lineTo(3, cy + 4);
                arrow.closeSubpath();
                p.setPen(QColor(0x40, 0x40, 0x00));
                p.setBrush(QColor(0xFF, 0xE0, 0x00));
                p.drawPath(arrow);
            }
            QColor background;
            if (d && d->is_addr_current_jump_target(a)) background = kJumpTarget;
            // This is assigned after the jump-target colour, so on the current instruction it
            // wins.
            if (is_current) background = kCurrent;
            // The fill covers only the 8 address digits, not the text.
            if (background.isValid()) p.fillRect(QRect(address_x, y, 8 * m_cell_w, m_cell_h), background);
        }
        p.setPen(kAddress);
        // Example: address 0x7c00 is drawn as "00007C00 ".
        p.drawText(address_x, y + fm.ascent(), QString("%1 ").arg(a, 8, 16, QLatin1Char('0')).toUpper());
        if (have_cpu && is_current && d) {
            const int direction = d->get_current_instr_direction();
            // Only 1 and 2 draw an arrow, in the cell just before the text: 1 points up, 2 points
            // down.
            if (direction == 1 || direction == 2) {
                // Backwards or forwards: where the current jump goes.
                const int x = text_x - m_cell_w;
                const int cy = y + m_cell_h / 2;
                p.setPen(QPen(QColor(0x00, 0x60, 0x00), 2));
                p.drawLine(x + m_cell_w / 2, cy - 5, x + m_cell_w / 2, cy + 5);
                const int tip = direction == 1 ? cy - 5 : cy + 5;
                const int back = direction == 1 ? 3 : -3;
                p.drawLine(x + m_cell_w / 2, tip, x + 1, tip + back);
                p.drawLine(x + m_cell_w / 2, tip, x + m_cell_w - 1, tip + back);
            }
        }
        QColor colour = kNormal;
        if (m_file) {
            // The colour depends on the row and the current address. Memory listings are always
            // drawn in the normal colour.
            switch (m_file->line_colour(row, cur)) {
            case CListing::Colour::Executed: colour = kExecuted; break;
            case CListing::Colour::Data: colour = kData; break;
            case CListing::Colour::NoKind: colour = kNoKind; break;
            default: break;
            }
        }
        p.setPen(colour);
        // Clipping keeps text shifted left by the horizontal scroll from being drawn over the
        // address column.
        p.setClipRect(QRect(text_x, y, all.width() - text_x, m_cell_h));
        p.drawText(text_x - hscroll * m_cell_w, y + fm.ascent(), row_text(row));
        p.setClipping(false);
    }
    // The caret: two pixels wide, one cell high, while the window has the focus.
    if (hasFocus() && m_caret_row >= first && m_caret_row < first + visible_rows()) {
        const int x = text_x + static_cast<int>(m_caret_column - hscroll) * m_cell_w;
        // A caret scrolled off to the left of the text area is not drawn.
        if (x >= text_x) p.fillRect(QRect(x, static_cast<int>(m_caret_row - first) * m_cell_h, 2, m_cell_h), Qt::black);
    }
}

// Up, Down and the page keys keep m_remembered_column, capped to the target line's length. Left,
// Right, Home and End reset it. Example: remembered 30, then a 12-character line puts the caret at
// 12, and a following 40-character line puts it back at 30. Any other key goes to the scroll area.
void CListingView::keyPressEvent(QKeyEvent* e) {
    const long rows = static_cast<long>(row_count());
    long row = m_caret_row;
    long column = m_caret_column;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    case Qt::Key_PageUp: row -= visible_rows(); break;
    case Qt::Key_PageDown: row += visible_rows(); break;
    case Qt::Key_Left: column = std::max(0L, column - 1); m_remembered_column = column; break;
    case Qt::Key_Right: ++column; m_remembered_column = column; break;
    case Qt::Key_Home:
        if (ctrl) row = 0;
        column = m_remembered_column = 0;
        break;
    case Qt::Key_End:
        if (ctrl) row = rows - 1;
        // The row is clamped before it is used, so an empty listing reads row 0 and gets column 0.
        column = m_remembered_column = row_text(static_cast<size_t>(std::clamp(row, 0L, std::max(0L, rows - 1)))).size();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    row = std::clamp(row, 0L, std::max(0L, rows - 1));
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down || e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown)
        column = std::min<long>(m_remembered_column, row_text(static_cast<size_t>(row)).size());
    set_caret(row, column);
    keep_caret_visible();
}

void CListingView::mousePressEvent(QMouseEvent* e) {
    setFocus();
    // The row comes from y and the column from x past the address column plus the scroll. A click
    // below the last row takes the focus but moves nothing.
    const long row = top_row() + static_cast<long>(e->position().y()) / m_cell_h;
    if (row >= static_cast<long>(row_count())) return;
    const int text_x = MARGIN + ADDRESS_CHARS * m_cell_w;
    const long column = std::max(0L, static_cast<long>((e->position().x() - text_x) / m_cell_w) +
                                         horizontalScrollBar()->value());
    m_remembered_column = column;
    set_caret(row, column);
    // A left click in the gray margin toggles the breakpoint on the clicked row, since the caret
    // was just moved there.
    if (e->button() == Qt::LeftButton && e->position().x() < MARGIN) toggle_breakpoint_at_caret();
}

void CListingView::contextMenuEvent(QContextMenuEvent* e) {
    // Only file listings get the menu. Toggling a breakpoint is offered only while the debugger is
    // attached.
    if (!m_file) return;
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Копировать"));
    QAction* find = menu.addAction(tr("&Найти текст"));
    QAction* toggle = menu.addAction(tr("Добавить/удалить &контрольную точку"));
    toggle->setEnabled(m_debugger.attached());
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == copy)
        QApplication::clipboard()->setText(row_text(static_cast<size_t>(m_caret_row)));
    else if (chosen == find)
        find_text();
    else if (chosen == toggle)
        toggle_breakpoint_at_caret();
}

// Finds text downwards from the line after the caret, ignoring case, and wraps.
void CListingView::find_text() {
    // The last search text is offered again as the default.
    bool ok = false;
    const QString what = QInputDialog::getText(this, tr("Найти"), tr("Найти:"), QLineEdit::Normal, m_find, &ok);
    if (!ok || what.isEmpty()) return;
    m_find = what;
    const long rows = static_cast<long>(row_count());
    // k runs up to rows, so the caret's own row is tested last. Example: 10 rows, caret at 7: rows
    // 8, 9, 0 … 7. An empty listing goes straight to "not found".
    for (long k = 1; k <= rows; ++k) {
        const long row = (m_caret_row + k) % rows;
        const int at = row_text(static_cast<size_t>(row)).indexOf(what, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            set_caret(row, at);
            keep_caret_visible();
            return;
        }
    }
    QMessageBox::information(this, tr("Найти"), tr("Текст не найден: %1").arg(what));
}

// ---- the frame ----

CListingFrame::CListingFrame(CListingManager& manager, CDebugAdapter& debugger, std::unique_ptr<CListing> file)
    : m_manager(manager), m_debugger(debugger) {
    setAttribute(Qt::WA_DeleteOnClose);
    // is_file and the path are taken before `file` is moved into the view below, since it is empty
    // afterwards.
    const bool is_file = file != nullptr;
    const QString path = is_file ? QString::fromStdString(file->path()) : QString();
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* header = new QWidget(content);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 2, 4, 2);
    m_view = new CListingView(manager, debugger, std::move(file), content);
    if (is_file) {
        setObjectName("listing_frame");
        setWindowTitle(tr("Листинг: %1").arg(path));
        auto* go_label = new QLabel(tr("&Перейти к:"), header);
        m_goto = new QLineEdit(header);
        m_goto->setObjectName("listing_goto");
        go_label->setBuddy(m_goto);
        auto* result_label = new QLabel(tr("&Результат:"), header);
        m_result = new QLineEdit(header);
        m_result->setObjectName("listing_result");
        m_result->setReadOnly(true);
        m_result->setMaximumWidth(110);
        result_label->setBuddy(m_result);
        auto* base_label = new QLabel(tr("&Б"), header);
        m_base = new QLineEdit(header);
        m_base->setObjectName("listing_base");
        // The base field accepts up to eight hex digits.
        m_base->setInputMask("HHHHHHHH");
        m_base->setMaximumWidth(90);
        base_label->setBuddy(m_base);
        auto* coverage_label = new QLabel(tr("По&крытие:"), header);
        m_coverage = new QLabel(header);
        m_coverage->setObjectName("listing_coverage");
        // The coverage label's shortcut focuses the listing itself.
        coverage_label->setBuddy(m_view);
        for (QWidget* w : std::initializer_list<QWidget*>{go_label, m_goto, result_label, m_result, base_label, m_base,
                                                          coverage_label, m_coverage})
            row->addWidget(w);
        row->setStretchFactor(m_goto, 1);
        // Typing only updates the result. Return also jumps there.
        connect(m_goto, &QLineEdit::textChanged, this, [this] { evaluate(false); });
        connect(m_goto, &QLineEdit::returnPressed, this, [this] { evaluate(true); });
        connect(m_base, &QLineEdit::returnPressed, this, [this] {
            bool ok = false;
            const uint32_t a = m_base->text().toUInt(&ok, 16);
            // The view is updated only when the parse succeeds and the file accepts the new
            // address.
            if (ok && m_view->file()->set_load_address(a)) m_view->update_scroll_ranges();
            // The field is always rewritten with the actual load address, so refused input
            // reverts.
            m_base->setText(QString("%1").arg(m_view->file()->load_address(), 8, 16, QLatin1Char('0')).toUpper());
            m_view->viewport()->update();
        });
        m_base->setText(QString("%1").arg(m_view->file()->load_address(), 8, 16, QLatin1Char('0')).toUpper());
    } else {
        setObjectName("memory_listing_frame");
        setWindowTitle(tr("Память: Дизассемблер"));
        m_base = new QLineEdit(header);
        m_base->setObjectName("memory_address");
        m_base->setInputMask("HHHHHHHH");
        m_base->setMaximumWidth(90);
        // The memory view starts in Auto mode with the address field hidden.
        m_auto = new QCheckBox(tr("Авто"), header);
        m_auto->setObjectName("memory_auto");
        m_auto->setChecked(true);
        m_base->hide();
        row->addWidget(m_base);
        row->addWidget(m_auto);
        row->addStretch(1);
        connect(m_auto, &QCheckBox::toggled, this, [this](bool on) {
            m_base->setVisible(!on);
            m_view->set_auto_follow(on);
            if (on) {
                show_current();
            } else {
                uint32_t a = 0;
                m_view->current(&a);
                // Leaving Auto fills the field with the current address, or 0 when there is no
                // processor.
                m_base->setText(QString("%1").arg(a, 8, 16, QLatin1Char('0')).toUpper());
            }
        });
        connect(m_base, &QLineEdit::returnPressed, this, [this] {
            bool ok = false;
            const uint32_t a = m_base->text().toUInt(&ok, 16);
            if (ok) m_view->show_line_with_addr(a);
        });
    }
    layout->addWidget(header);
    layout->addWidget(m_view, 1);
    setWidget(content);
    setFocusProxy(m_view);
    refresh();
}

// show_line_with_addr positions the view, loading memory if needed. show_cur_exe_line then puts
// the caret on the current line.
void CListingFrame::show_current() {
    uint32_t a;
    if (!m_view->current(&a)) return;
    m_view->show_line_with_addr(a);
    m_view->show_cur_exe_line();
}

CListingFrame::~CListingFrame() = default;

void CListingFrame::evaluate(bool enter) {
    uint32_t a = 0;
    const CCpuVDebugger* d = m_debugger.cpu_debugger();
    // Without a processor, the expression is evaluated with a null CPU.
    const bool ok = eval_cpu_address(m_goto->text().toUtf8().constData(), &a, d ? d->cpu : nullptr);
    // Example: 0xfff0 shows as "0x0000FFF0". toUpper also raises the prefix, and replace lowers it
    // back.
    m_result->setText(ok ? QString("0x%1").arg(a, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x")
                         : QString("#error"));
    if (!enter) return;
    if (ok) {
        m_view->show_line_with_addr(a);
        m_view->setFocus();
    } else {
        QMessageBox::critical(this, tr("Листинг"), tr("Введено ошибочное выражение"));
    }
}

void CListingFrame::refresh() {
    // Coverage text is set only when a coverage label exists and the view holds a file.
    if (m_coverage && m_view->file()) m_coverage->setText(QString::fromStdString(m_view->file()->coverage_text()));
    m_view->viewport()->update();
}
