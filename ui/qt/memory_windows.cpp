/*
 * Builds the debugger's memory windows on a cell-grid text view, in which the scroll bar values
 * are the first visible row and column and subclasses supply each row's text and painting. The
 * dump view keeps one copied byte snapshot and formats it in 1, 2 or 4 byte units. The dump frame
 * evaluates the typed address, reads a fixed-size snapshot there through the CPU debugger and
 * hands it to the view. The frame also routes the context menu's unit and save choices back
 * through itself, so the radio buttons stay in step. Around these sit the save-to-file, find,
 * compare-result dialogs and an eight-digit address editor driven by its model.
 */
#include "ui/qt/memory_windows.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/headless/screen_capture.h"
#include "debugger/cpu_debugger.h"
#include "debugger/expr_eval.h"
#include "ui/shell.h"

// The system's fixed-pitch font, with a typewriter hint as fallback, so every glyph fits the one
// cell size the views compute from a single digit.
QFont debugger_font() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

// ---- CTextScrollView ----------------------------------------------------------------

CTextScrollView::CTextScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(debugger_font());
    const QFontMetrics fm(font());
    // One cell is the advance of '0' by the line height; all row, column and caret arithmetic
    // below assumes a monospaced font.
    m_cell = QSize(fm.horizontalAdvance(QLatin1Char('0')), fm.height());
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    // Scroll bars always shown keep the viewport size independent of the scroll range, so
    // visible_rows and visible_columns do not change when update_scroll_info changes the ranges.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Painting reads first_row and first_column straight from the scroll bars, so any scroll bar
    // change must repaint.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

int CTextScrollView::first_row() const { return verticalScrollBar()->value(); }
int CTextScrollView::first_column() const { return horizontalScrollBar()->value(); }
// Whole cells only: a 330 pixel viewport with 16 pixel cells gives 20 rows, and the partial row is
// left to paintEvent.
int CTextScrollView::visible_rows() const { return viewport()->height() / m_cell.height(); }
int CTextScrollView::visible_columns() const { return viewport()->width() / m_cell.width(); }

// Call after the row or column count or the viewport size changes. With 100 rows and 20 visible,
// the range is 0..80 so the last page ends on the last row, and a page step is 20; when everything
// fits, the range is 0..0.
void CTextScrollView::update_scroll_info() {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const int rows = visible_rows(), cols = visible_columns();
    v->setRange(0, std::max(0, total_rows() - rows));
    v->setPageStep(std::max(1, rows));
    v->setSingleStep(1);
    h->setRange(0, std::max(0, total_columns() - cols));
    h->setPageStep(std::max(1, cols));
    h->setSingleStep(1);
    viewport()->update();
}

// Rows outside the document are ignored; an off-screen row is scrolled to the top, and a visible
// one leaves the scroll position alone.
void CTextScrollView::show_line(int row) {
    if (row < 0 || row >= total_rows()) return;
    if (row < first_row() || row >= first_row() + visible_rows()) verticalScrollBar()->setValue(row);
    viewport()->update();
}

// Clamps to the document; with no rows or columns the caret sits at 0,0 because the upper bound
// never drops below zero.
void CTextScrollView::set_caret(int row, int column) {
    m_caret_row = std::clamp(row, 0, std::max(0, total_rows() - 1));
    m_caret_col = std::clamp(column, 0, std::max(0, total_columns() - 1));
    viewport()->update();
}

void CTextScrollView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    update_scroll_info();
}

void CTextScrollView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(font());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    // One extra row fills the partial cell left at the bottom by visible_rows' integer division.
    const int rows = visible_rows() + 1;
    for (int r = 0; r < rows; ++r) {
        const int row = first_row() + r;
        if (row >= total_rows()) break;
        paint_row(p, row, r * m_cell.height());
    }
    // The caret: two pixels wide, one cell high, only while focused and in sight.
    if (hasFocus()) {
        const int x = (m_caret_col - first_column()) * m_cell.width();
        const int y = (m_caret_row - first_row()) * m_cell.height();
        if (x >= 0 && y >= 0 && x < viewport()->width() && y < viewport()->height())
            p.fillRect(x, y, 2, m_cell.height(), palette().color(QPalette::Text));
    }
}

// Focus comes first so the caret is drawn; the cell is the scroll offset plus the pixel position
// divided by the cell size, e.g. a click at (20,40) with 8x16 cells and first row 10 gives row 12,
// column 2, then clamped by set_caret.
void CTextScrollView::mousePressEvent(QMouseEvent* e) {
    setFocus();
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        set_caret(first_row() + pos.y() / m_cell.height(), first_column() + pos.x() / m_cell.width());
    }
    QAbstractScrollArea::mousePressEvent(e);
}

// Moves a copy of the caret and clamps it with set_caret, then scrolls just far enough to keep it
// in view. With 20 visible rows at first row 0, moving down to row 20 sets the first row to 1.
void CTextScrollView::keyPressEvent(QKeyEvent* e) {
    int row = m_caret_row, col = m_caret_col;
    switch (e->key()) {
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    case Qt::Key_Left: --col; break;
    case Qt::Key_Right: ++col; break;
    case Qt::Key_PageUp: row -= std::max(1, visible_rows()); break;
    case Qt::Key_PageDown: row += std::max(1, visible_rows()); break;
    case Qt::Key_Home: col = 0; break;
    // May be -1 when there are no columns; set_caret clamps it back to 0.
    case Qt::Key_End: col = total_columns() - 1; break;
    // Only Ctrl+F opens the search; a plain F falls through to the base handler.
    case Qt::Key_F:
        if (e->modifiers() & Qt::ControlModifier) {
            find();
            return;
        }
        [[fallthrough]];
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    set_caret(row, col);
    if (m_caret_row < first_row()) verticalScrollBar()->setValue(m_caret_row);
    if (m_caret_row >= first_row() + visible_rows()) verticalScrollBar()->setValue(m_caret_row - visible_rows() + 1);
    if (m_caret_col < first_column()) horizontalScrollBar()->setValue(m_caret_col);
    if (m_caret_col >= first_column() + visible_columns())
        horizontalScrollBar()->setValue(m_caret_col - visible_columns() + 1);
}

// The view never scrolls by the wheel itself; the ignored event goes on to the parent widgets.
void CTextScrollView::wheelEvent(QWheelEvent* e) { e->ignore(); }

// Repaint on focus changes because the caret is drawn only while focused.
void CTextScrollView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void CTextScrollView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// The dialog opens with the last options, and accepted options are kept even when nothing is
// found, so the next search starts from them.
void CTextScrollView::find() {
    CFindDlg dlg(m_find, this);
    if (dlg.exec() != QDialog::Accepted) return;
    m_find = dlg.options();
    if (!find_next(m_find))
        QMessageBox::information(this, tr("Find"), tr("Не найдено: \"%1\"").arg(QString::fromStdString(m_find.what)));
}

// Collects every row's text and searches from the caret; on a match the caret moves to it and the
// row is scrolled into sight, otherwise nothing moves.
bool CTextScrollView::find_next(const FindOptions& options) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(total_rows()));
    for (int r = 0; r < total_rows(); ++r) lines.push_back(row_text(r));
    int line = 0, column = 0;
    if (!find_text(lines, options, m_caret_row, m_caret_col, &line, &column)) return false;
    set_caret(line, column);
    show_line(line);
    return true;
}

// ---- CDumpView ----------------------------------------------------------------------

CDumpView::CDumpView(QWidget* parent) : CTextScrollView(parent) { setObjectName("dump_body"); }

// The bytes are copied, so the caller's buffer may go away. The ranges are recomputed before
// scrolling to the top, and the caret returns to the first cell.
void CDumpView::set_snapshot(const uint8_t* data, unsigned count, uint32_t base) {
    m_bytes.assign(data, data + count);
    m_base = base;
    update_scroll_info();
    verticalScrollBar()->setValue(0);
    set_caret(0, 0);
}

void CDumpView::set_unit(unsigned unit) {
    // Any unit other than 2 or 4 becomes 1; only a repaint is needed because row_text reads the
    // unit on each call.
    m_unit = unit == 2 || unit == 4 ? unit : 1;
    viewport()->update();
}

std::string CDumpView::row_text(int row) const {
    return format_dump_line(m_bytes.data(), static_cast<unsigned>(m_bytes.size()), m_base, static_cast<unsigned>(row),
                            m_unit);
}

void CDumpView::paint_row(QPainter& p, int row, int y) {
    const std::string line = row_text(row);
    const QFontMetrics fm(font());
    // A negative start shifts the row left by the horizontal scroll: with first column 3 and 8
    // pixel cells, x is -24, so character 3 lands at pixel 0.
    const int x = -first_column() * cell().width();
    p.setPen(Qt::black);
    // Every character in its own cell, so a glyph of another width cannot shift the
    // rest. Bytes show as the PC's own character set draws them (code page 437, as on
    // the emulated text screen), so control codes and box drawing stay visible.
    for (size_t i = 0; i < line.size(); ++i) {
        const char32_t u = cp437_to_unicode(static_cast<uint8_t>(line[i]));
        p.drawText(x + static_cast<int>(i) * cell().width(), y + fm.ascent(),
                   QString::fromUcs4(&u, 1));
    }
}

void CDumpView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.setObjectName("dump_menu");
    QAction* clip = menu.addAction(tr("Копировать в &буффер"));
    clip->setEnabled(false);
    menu.addSeparator();
    const struct {
        unsigned unit;
        const char* text;
    } units[] = {{1, QT_TR_NOOP("&1 байт")}, {2, QT_TR_NOOP("&2 байта")}, {4, QT_TR_NOOP("&4 байта")}};
    for (const auto& u : units) {
        QAction* a = menu.addAction(tr(u.text));
        a->setCheckable(true);
        a->setChecked(m_unit == u.unit);
        const unsigned unit = u.unit;
        // The choice is emitted rather than applied, so the owning frame can also check the
        // matching radio button.
        connect(a, &QAction::triggered, this, [this, unit] { emit unit_chosen(unit); });
    }
    menu.addSeparator();
    QAction* save = menu.addAction(tr("Копировать в &файл..."));
    connect(save, &QAction::triggered, this, [this] { emit save_requested(); });
    menu.exec(e->globalPos());
}

// ---- CDumpMemFrame ------------------------------------------------------------------

CDumpMemFrame::CDumpMemFrame(CShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell) {
    setObjectName("dump_frame");
    setWindowTitle(tr("Память: Дамп"));
    m_body = new CDumpView(this);
    auto* header = new QWidget(this);
    header->setObjectName("dump_header");
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(4, 4, 4, 4);
    auto* go_label = new QLabel(tr("&Перейти к:"), header);
    m_address = new QLineEdit("0x00000000", header);
    m_address->setObjectName("dump_address");
    go_label->setBuddy(m_address);
    auto* result_label = new QLabel(tr("&Результат:"), header);
    m_result = new QLineEdit(header);
    m_result->setObjectName("dump_result");
    m_result->setReadOnly(true);
    // Wide enough for a ten-character hex value plus three more characters and 8 pixels of margin.
    m_result->setFixedWidth(QFontMetrics(m_result->font()).horizontalAdvance("0x00000000###") + 8);
    result_label->setBuddy(m_result);
    grid->addWidget(go_label, 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(result_label, 0, 2);
    grid->addWidget(m_result, 0, 3);
    grid->setColumnStretch(1, 1);

    auto* row2 = new QHBoxLayout;
    auto* group = new QButtonGroup(header);
    const char* names[3] = {QT_TR_NOOP("&1 байт"), QT_TR_NOOP("&2 байта"), QT_TR_NOOP("&4 байта")};
    const unsigned sizes[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        m_units[i] = new QRadioButton(tr(names[i]), header);
        m_units[i]->setObjectName(QString("dump_unit_%1").arg(sizes[i]));
        group->addButton(m_units[i]);
        row2->addWidget(m_units[i]);
        const unsigned unit = sizes[i];
        // toggled fires for the button going off as well; only the one turning on sets the unit.
        connect(m_units[i], &QRadioButton::toggled, this, [this, unit](bool on) {
            if (on) m_body->set_unit(unit);
        });
    }
    // Checking the first button runs the toggled handler above, so the body starts in 1-byte
    // units.
    m_units[0]->setChecked(true);
    // Kept for the layout operators know; choosing a table does not change the dump.
    auto* custom = new QCheckBox(tr("&Custom"), header);
    auto* tables = new QComboBox(header);
    tables->addItems({"GDT", "IDT", "LDT", "PDT", "PT"});
    auto* compare_button = new QPushButton(tr("&Compare"), header);
    compare_button->setObjectName("dump_compare");
    compare_button->setAutoDefault(false);
    row2->addWidget(custom);
    row2->addWidget(tables);
    row2->addStretch(1);
    row2->addWidget(compare_button);
    grid->addLayout(row2, 1, 0, 1, 4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_body, 1);
    setFocusProxy(m_body);

    // Every edit re-evaluates and shows the result, but only Enter, through go, moves the dump.
    connect(m_address, &QLineEdit::textChanged, this, [this] { evaluate(); });
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        if (!go()) QMessageBox::critical(this, tr("Память: Дамп"), tr("Введено ошибочное выражение"));
    });
    connect(compare_button, &QPushButton::clicked, this, [this] {
        const std::string text = compare();
        CCompareResultDlg dlg(tr("Результат сравнения памяти"), QString::fromStdString(text),
                              tr("Сравнивались байты снимка до и после повторного чтения."), this);
        dlg.exec();
    });
    connect(m_body, &CDumpView::unit_chosen, this, &CDumpMemFrame::set_unit);
    connect(m_body, &CDumpView::save_requested, this, &CDumpMemFrame::save_to_file);
    evaluate();
    // The window opens on linear address 0, matching the address field's initial text.
    read_snapshot(0);
    resize(680, 360);
}

// Shows the evaluated address as eight hex digits, or "#error" when the expression does not
// evaluate, without touching the dump.
void CDumpMemFrame::evaluate() {
    uint32_t value = 0;
    const std::string text = m_address->text().toStdString();
    if (eval_cpu_address(text.c_str(), &value, m_shell.machine().cpu))
        m_result->setText(QString::asprintf("0x%08X", value));
    else
        m_result->setText("#error");
}

// False only when the expression fails to evaluate; a failed memory read still returns true and
// leaves the previous snapshot on screen.
bool CDumpMemFrame::go() {
    uint32_t value = 0;
    const std::string text = m_address->text().toStdString();
    if (!eval_cpu_address(text.c_str(), &value, m_shell.machine().cpu)) {
        m_result->setText("#error");
        return false;
    }
    m_result->setText(QString::asprintf("0x%08X", value));
    read_snapshot(value);
    return true;
}

// Reads kDumpSnapshotSize bytes starting at the linear address; when the read fails, the view
// keeps its old bytes and base.
bool CDumpMemFrame::read_snapshot(uint32_t linear) {
    std::vector<uint8_t> data(kDumpSnapshotSize);
    if (!read_memory_snapshot(m_shell.debugger().cpu_debugger(), linear, data.data(), kDumpSnapshotSize)) return false;
    m_body->set_snapshot(data.data(), kDumpSnapshotSize, linear);
    return true;
}

// Checking the radio named for the unit keeps the header in step with the context menu. The direct
// call still applies the unit when that button was already checked, which emits no toggled, or
// when no button matches.
void CDumpMemFrame::set_unit(unsigned unit) {
    for (QRadioButton* r : m_units)
        if (r->objectName() == QString("dump_unit_%1").arg(unit)) r->setChecked(true);
    m_body->set_unit(unit);
}

std::string CDumpMemFrame::compare() {
    // `before` is a copy taken before the re-read replaces the view's bytes, so the two snapshots
    // can differ. An empty view or a failed re-read yields the no-differences text.
    const std::vector<uint8_t> before = m_body->bytes();
    if (before.empty() || !read_snapshot(m_body->base())) return "Различий нет\r\n";
    return compare_memory(before.data(), m_body->bytes().data(), static_cast<unsigned>(before.size()), m_body->base());
}

void CDumpMemFrame::save_to_file() {
    // The dialog's range starts at the snapshot's base address.
    CMemToFileDlg dlg(m_shell, m_body->base(), this);
    dlg.exec();
}

void CDumpMemFrame::keyPressEvent(QKeyEvent* e) {
    // Escape returns focus to the dump body and is not passed further up.
    if (e->key() == Qt::Key_Escape) {
        m_body->setFocus();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- CMemToFileDlg ------------------------------------------------------------------

CMemToFileDlg::CMemToFileDlg(CShell& shell, uint32_t snapshot, QWidget* parent) : QDialog(parent), m_shell(shell) {
    setObjectName("mem_to_file");
    setWindowTitle(tr("Копирование участка памяти в файл"));
    auto* grid = new QGridLayout(this);
    m_from = new QLineEdit(QString::asprintf("0x%08X", snapshot), this);
    // The default end is the base plus the snapshot size, computed in 32-bit arithmetic, so the
    // default range covers exactly the bytes on screen.
    m_to = new QLineEdit(QString::asprintf("0x%08X", static_cast<unsigned>(snapshot + kDumpSnapshotSize)), this);
    m_file = new QLineEdit(QDir::currentPath() + "/*.bin", this);
    m_from->setObjectName("save_from");
    m_to->setObjectName("save_to");
    m_file->setObjectName("save_file");
    auto* browse = new QPushButton("...", this);
    browse->setAutoDefault(false);
    const struct {
        const char* text;
        QLineEdit* edit;
    } rows[] = {{QT_TR_NOOP("&От:"), m_from}, {QT_TR_NOOP("&До:"), m_to}, {QT_TR_NOOP("&Файл:"), m_file}};
    int r = 0;
    for (const auto& row : rows) {
        auto* label = new QLabel(tr(row.text), this);
        label->setBuddy(row.edit);
        grid->addWidget(label, r, 0);
        grid->addWidget(row.edit, r, 1);
        ++r;
    }
    // The browse button sits beside the file field on the same grid row.
    grid->addWidget(browse, 2, 2);
    auto* note = new QLabel(tr("Подсказка:\nАдреса записываются в шестнадцатиричном формате (например, 0x000F3C05), "
                               "стартовый адрес должен быть меньше конечного."),
                            this);
    note->setWordWrap(true);
    grid->addWidget(note, 3, 0, 1, 3);
    auto* ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    ok->setObjectName("save_ok");
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 3);
    connect(ok, &QPushButton::clicked, this, &CMemToFileDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The save dialog starts from the field's text; a cancelled dialog returns an empty path
        // and leaves the field unchanged.
        const QString path = QFileDialog::getSaveFileName(this, tr("Копирование в файл"), m_file->text());
        if (!path.isEmpty()) m_file->setText(path);
    });
    resize(480, sizeHint().height());
}

// Parsing of the three fields and writing are left to save_memory_to_file. On failure its message
// is shown and the dialog stays open for corrections; it closes only after a successful save.
void CMemToFileDlg::accept() {
    std::string error;
    MemorySaveResult result;
    if (!save_memory_to_file(m_shell.debugger().cpu_debugger(), m_from->text().toStdString(),
                             m_to->text().toStdString(), m_file->text().toStdString(), &error, &result)) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(error));
        return;
    }
    QDialog::accept();
}

// ---- CAddr32Edit --------------------------------------------------------------------

CAddr32Edit::CAddr32Edit(QWidget* parent) : QWidget(parent) {
    setObjectName("addr32");
    setFont(debugger_font());
    setFocusPolicy(Qt::StrongFocus);
    // With input methods off, every key arrives as a plain key event for the digit model.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFixedSize(sizeHint());
}

int CAddr32Edit::digit_width() const { return QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')); }

QSize CAddr32Edit::sizeHint() const {
    // Eight digit cells plus a 2 pixel border on each side, applied as the fixed size in the
    // constructor.
    return QSize(8 * digit_width() + 4, QFontMetrics(font()).height() + 4);
}

void CAddr32Edit::set_value(uint32_t value) {
    m_model.set_value(value);
    update();
}

void CAddr32Edit::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Text));
    p.setFont(font());
    const QFontMetrics fm(font());
    // Each of the model's eight characters sits in its own digit cell, 2 pixels in from the
    // border.
    for (int i = 0; i < 8; ++i) p.drawText(2 + i * digit_width(), 2 + fm.ascent(), QString(QChar(m_model.text()[i])));
    if (hasFocus()) {
        // The caret covers its digit; the digit shows inverted over it.
        const QRect caret(2 + m_model.caret() * digit_width(), 2, digit_width(), fm.height());
        p.fillRect(caret, palette().color(QPalette::Highlight));
        p.setPen(palette().color(QPalette::HighlightedText));
        p.drawText(caret.x(), 2 + fm.ascent(), QString(QChar(m_model.text()[m_model.caret()])));
    }
}

void CAddr32Edit::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Home: m_model.home(); break;
    case Qt::Key_End: m_model.end(); break;
    case Qt::Key_Left:
    // Up and Down move the caret like Left and Right.
    case Qt::Key_Up: m_model.left(); break;
    case Qt::Key_Right:
    case Qt::Key_Down: m_model.right(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: emit returnPressed(); return;
    default: {
        const QString t = e->text();
        // A single ASCII character goes to the model; when the model does not take it, the key
        // goes to the base handler so Tab and shortcuts still work.
        if (t.size() == 1 && t[0].unicode() < 128 && m_model.type(static_cast<char>(t[0].unicode()))) break;
        QWidget::keyPressEvent(e);
        return;
    }
    }
    update();
}

void CAddr32Edit::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const QPoint pos = e->position().toPoint();
    // The digit under the pointer, clamped to 0..7. With 8 pixel digits, x = 27 gives (27-2)/8 =
    // 3, and the divisor never drops below 1.
    const int digit = std::clamp((pos.x() - 2) / std::max(1, digit_width()), 0, 7);
    setFocus(Qt::MouseFocusReason);
    // The model is also told whether the press fell in the upper half of the widget.
    m_model.click(digit, pos.y() < height() / 2);
    update();
}

// Qt delivers a quick second press as a double-click, so forwarding it makes every press count as
// a click.
void CAddr32Edit::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

// ---- CFindDlg -----------------------------------------------------------------------

CFindDlg::CFindDlg(const FindOptions& initial, QWidget* parent) : QDialog(parent) {
    setObjectName("find_dialog");
    setWindowTitle(tr("Find"));
    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    m_what = new QLineEdit(QString::fromStdString(initial.what), this);
    m_what->setObjectName("find_what");
    label->setBuddy(m_what);
    m_word = new QCheckBox(tr("Match &whole word only"), this);
    m_case = new QCheckBox(tr("Match &case"), this);
    m_word->setObjectName("find_word");
    m_case->setObjectName("find_case");
    m_word->setChecked(initial.whole_word);
    m_case->setChecked(initial.match_case);
    auto* direction = new QGroupBox(tr("Direction"), this);
    auto* dl = new QHBoxLayout(direction);
    m_up = new QRadioButton(tr("&Up"), direction);
    m_down = new QRadioButton(tr("&Down"), direction);
    m_up->setObjectName("find_up");
    m_down->setObjectName("find_down");
    dl->addWidget(m_up);
    dl->addWidget(m_down);
    (initial.down ? m_down : m_up)->setChecked(true);
    auto* next = new QPushButton(tr("&Find Next"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    next->setObjectName("find_next");
    next->setDefault(true);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_what, 0, 1, 1, 2);
    grid->addWidget(next, 0, 3);
    grid->addWidget(m_word, 1, 0, 1, 2);
    grid->addWidget(cancel, 1, 3);
    grid->addWidget(m_case, 2, 0, 1, 2);
    grid->addWidget(direction, 1, 2, 2, 1);
    // Find Next only accepts the dialog; the caller reads options() and does the search.
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

FindOptions CFindDlg::options() const {
    FindOptions o;
    o.what = m_what->text().toStdString();
    o.whole_word = m_word->isChecked();
    o.match_case = m_case->isChecked();
    // Down is true only when its button is checked; otherwise the search direction is up.
    o.down = m_down->isChecked();
    return o;
}

// ---- CCompareResultDlg --------------------------------------------------------------

CCompareResultDlg::CCompareResultDlg(const QString& title, const QString& text, const QString& note, QWidget* parent)
    : QDialog(parent) {
    setObjectName("compare_result");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* edit = new QTextEdit(this);
    edit->setObjectName("compare_text");
    edit->setReadOnly(true);
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    edit->setFont(f);
    // The comparison text uses CRLF line ends, which are turned into single newlines for the
    // plain-text view; a copy is needed because replace works in place and the argument is const.
    edit->setPlainText(QString(text).replace("\r\n", "\n"));
    auto* label = new QLabel(note, this);
    label->setWordWrap(true);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    layout->addWidget(edit);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 320);
}
