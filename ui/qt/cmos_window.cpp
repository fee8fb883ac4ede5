/*
 * Draws the CMOS debugger's register table as fixed-width text rows and turns clicks on them into
 * break toggles and description edits. A header frame sizes its widgets from the same column
 * table. CWndCmosBody reads each row's value, break marks, hits and description from the shared
 * CCmosVDebugger and writes changes back through its setters. A single hidden line editor is
 * reused for whichever row is being described, and m_edit_row holds that row, or -1 when none is
 * open. CCmosFrame holds the body, passes on refresh, drives the break-on-all switches, and shows
 * comparison results in a modal dialog.
 */
#include "ui/qt/cmos_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

// Character columns where the five columns start.
constexpr int kColumnStart[6] = {0, 4, 14, 18, 22, 80};

}  // namespace

// ---- CWndCmosBody -------------------------------------------------------------------

CWndCmosBody::CWndCmosBody(CCmosVDebugger& debugger, QWidget* parent) : CTextScrollView(parent), m_debugger(debugger) {
    setObjectName("cmos_body");
    // The editor is a child of the viewport, so its geometry uses the same viewport coordinates as
    // the painted rows.
    m_editor = new QLineEdit(viewport());
    m_editor->setObjectName("cmos_description_editor");
    m_editor->setFont(font());
    m_editor->setFrame(false);
    m_editor->hide();
    // The filter lets the body see Enter and Escape before the line editor handles them.
    m_editor->installEventFilter(this);
}

// This returns the first column whose start lies beyond the given cell. For example, cell 15 is
// below 18, so it gives 3, the read-break column. Any cell at 22 or beyond, even past 80, gives 5,
// the description column.
int CWndCmosBody::column_at(int column) {
    for (int c = 1; c <= 5; ++c)
        if (column < kColumnStart[c]) return c;
    return 5;
}

// The format's widths match kColumnStart. Two hex digits plus two spaces end at 4. The value
// padded to 9 plus a space ends at 14. Each mark pair plus two spaces ends at 18 and at 22, where
// the description starts.
std::string CWndCmosBody::row_text(int row) const {
    const CmosWatchEntry& e = m_debugger.entry(static_cast<unsigned>(row));
    char head[64];
    std::snprintf(head, sizeof head, "%02x  %-9s %c%c  %c%c  ", row, m_debugger.value_text(static_cast<unsigned>(row)).c_str(),
                  e.break_on_read ? 'R' : '.', e.read_hit ? 'x' : ' ', e.break_on_write ? 'W' : '.',
                  e.write_hit ? 'x' : ' ');
    return head + m_debugger.description(static_cast<unsigned>(row));
}

void CWndCmosBody::paint_row(QPainter& p, int row, int y) {
    const unsigned index = static_cast<unsigned>(row);
    const CmosWatchEntry& e = m_debugger.entry(index);
    const QFontMetrics fm(font());
    const int cw = cell().width(), ch = cell().height();
    // x0 moves every column left by the horizontal scroll, counted in whole character cells.
    const int x0 = -first_column() * cw;
    // A row with a read or write hit is filled yellow across the whole viewport before any text is
    // drawn over it.
    if (e.read_hit || e.write_hit) p.fillRect(0, y, viewport()->width(), ch, QColor(0xFF, 0xFF, 0x00));
    auto text_at = [&](int column, const QString& s, const QColor& color) {
        p.setPen(color);
        p.drawText(x0 + column * cw, y + fm.ascent(), s);
    };
    const QColor ink = palette().color(QPalette::Text);
    text_at(kColumnStart[0], QString::asprintf("%02x", row), ink);
    const QString value = QString::fromStdString(m_debugger.value_text(index));
    // A changed value is drawn white on a red box as wide as the value text, not the whole column.
    if (m_debugger.value_changed(index)) {
        p.fillRect(x0 + kColumnStart[1] * cw, y, value.size() * cw, ch, Qt::red);
        text_at(kColumnStart[1], value, Qt::white);
    } else {
        text_at(kColumnStart[1], value, ink);
    }
    text_at(kColumnStart[2], e.break_on_read ? "R" : ".", ink);
    // The hit mark goes one cell after its R or W mark. It is drawn only when the hit is set, so
    // an unhit row keeps the yellow-free background.
    if (e.read_hit) text_at(kColumnStart[2] + 1, "x", Qt::red);
    text_at(kColumnStart[3], e.break_on_write ? "W" : ".", ink);
    if (e.write_hit) text_at(kColumnStart[3] + 1, "x", Qt::red);
    text_at(kColumnStart[4], QString::fromStdString(m_debugger.description(index)), ink);
}

void CWndCmosBody::refresh() {
    const int hit = m_debugger.first_hit();
    // The first hit row is scrolled to the fourth visible line. For example, hit 10 scrolls to 7.
    // Hits 0 to 2 scroll to the top instead, so that no negative value is set.
    if (hit >= 0) verticalScrollBar()->setValue(hit < 3 ? 0 : hit - 3);
    viewport()->update();
}

void CWndCmosBody::mousePressEvent(QMouseEvent* e) {
    // An open edit is stored before anything else, so a click anywhere commits the typed
    // description.
    if (m_edit_row >= 0) commit_edit();
    CTextScrollView::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    // The row is taken from the scrolled first row plus whole cell heights. A click below the last
    // register is ignored.
    const int row = first_row() + pos.y() / cell().height();
    if (row < 0 || row >= total_rows()) return;
    const unsigned index = static_cast<unsigned>(row);
    // Clicks on the number or value columns change nothing. Columns 3 and 4 flip that row's own
    // break flag.
    switch (column_at(first_column() + pos.x() / cell().width())) {
    case 3: m_debugger.set_break_on_read(index, !m_debugger.entry(index).break_on_read); break;
    case 4: m_debugger.set_break_on_write(index, !m_debugger.entry(index).break_on_write); break;
    case 5: edit_description(row); break;
    default: break;
    }
    // The viewport is repainted after every left click, so a toggled R or W mark shows at once.
    viewport()->update();
}

void CWndCmosBody::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int row = first_row() + pos.y() / cell().height();
    if (row >= 0 && row < total_rows() && column_at(first_column() + pos.x() / cell().width()) == 5)
        edit_description(row);
}

void CWndCmosBody::edit_description(int row) {
    m_edit_row = row;
    // show_line runs before first_row() is read, so the editor is placed using the view's position
    // after any scrolling it does.
    show_line(row);
    const int x = (kColumnStart[4] - first_column()) * cell().width();
    const int y = (row - first_row()) * cell().height();
    // The editor runs from the description column to the viewport's right edge, and is never
    // narrower than 8 cells.
    m_editor->setGeometry(x, y, std::max(cell().width() * 8, viewport()->width() - x), cell().height());
    m_editor->setText(QString::fromStdString(m_debugger.description(static_cast<unsigned>(row))));
    m_editor->selectAll();
    m_editor->show();
    m_editor->setFocus();
}

void CWndCmosBody::commit_edit() {
    // Without an open edit there is no row to write to. The Enter path and the click path both
    // pass through this check.
    if (m_edit_row < 0) return;
    m_debugger.set_description(static_cast<unsigned>(m_edit_row), m_editor->text().toStdString());
    cancel_edit();
}

void CWndCmosBody::cancel_edit() {
    m_edit_row = -1;
    m_editor->hide();
    // Focus goes back to the body so keyboard scrolling works again after the editor hides.
    setFocus();
    viewport()->update();
}

bool CWndCmosBody::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_editor && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Enter and Return are consumed so the line editor does not act on them after the commit
        // has hidden it.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            commit_edit();
            return true;
        }
        if (k->key() == Qt::Key_Escape) {
            cancel_edit();
            return true;
        }
    }
    // Every other key and event goes through the base filter, so typing still reaches the editor.
    return CTextScrollView::eventFilter(watched, e);
}

// ---- CCmosFrame ---------------------------------------------------------------------

CCmosFrame::CCmosFrame(CCmosVDebugger& debugger, QWidget* parent) : QWidget(parent), m_debugger(debugger) {
    setObjectName("cmos_frame");
    setWindowTitle(QString::fromUtf8(debugger.get_title()));
    m_body = new CWndCmosBody(debugger, this);
    // The header widths are counted in the body's character cells so each header widget sits over
    // its column.
    const int cw = m_body->cell().width();
    auto* header = new QWidget(this);
    header->setObjectName("cmos_header");
    auto* row = new QHBoxLayout(header);
    // The left margin equals the body's frame width, so the header's first label lines up with
    // column 0 of the rows.
    row->setContentsMargins(m_body->frameWidth(), 2, 4, 2);
    row->setSpacing(0);
    auto label = [&](const QString& text, int columns) {
        auto* l = new QLabel(text, header);
        l->setFixedWidth(columns * cw);
        row->addWidget(l);
    };
    // The widths are differences of kColumnStart: 4 cells for the number, 10 for the value, and 4
    // each for the two break-on-all switches.
    label("##", kColumnStart[1] - kColumnStart[0]);
    label("CMOS", kColumnStart[2] - kColumnStart[1]);
    m_read_all = new QCheckBox(header);
    m_read_all->setObjectName("cmos_read_all");
    m_read_all->setToolTip(tr("Остановка при чтении любого регистра"));
    m_read_all->setFixedWidth((kColumnStart[3] - kColumnStart[2]) * cw);
    row->addWidget(m_read_all);
    m_write_all = new QCheckBox(header);
    m_write_all->setObjectName("cmos_write_all");
    m_write_all->setToolTip(tr("Остановка при записи любого регистра"));
    m_write_all->setFixedWidth((kColumnStart[4] - kColumnStart[3]) * cw);
    row->addWidget(m_write_all);
    row->addWidget(new QLabel(tr("Описание"), header), 1);
    auto* copy = new QPushButton(tr("Копировать"), header);
    auto* cmp = new QPushButton(tr("Сравнить"), header);
    auto* cmp_file = new QPushButton(tr("Сравнить с файлом..."), header);
    copy->setObjectName("cmos_copy");
    cmp->setObjectName("cmos_compare");
    cmp_file->setObjectName("cmos_compare_file");
    for (QPushButton* b : {copy, cmp, cmp_file}) row->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_body, 1);
    // Focus given to the frame passes on to the body, where the keyboard and mouse handling lives.
    setFocusProxy(m_body);

    // A switch sets or clears the break flag of every register, so the body is repainted to show
    // the new marks.
    connect(m_read_all, &QCheckBox::toggled, this, [this](bool on) {
        m_debugger.set_break_on_read_all(on);
        m_body->viewport()->update();
    });
    connect(m_write_all, &QCheckBox::toggled, this, [this](bool on) {
        m_debugger.set_break_on_write_all(on);
        m_body->viewport()->update();
    });
    connect(copy, &QPushButton::clicked, this, [this] { m_debugger.copy(); });
    connect(cmp, &QPushButton::clicked, this, [this] { show_compare(compare().toStdString()); });
    connect(cmp_file, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Образ CMOS-памяти"), QString(),
                                                          tr("Образы CMOS (*.bin *.cmos *.img);;Все файлы (*)"));
        if (!path.isEmpty()) compare_with_file(path);
    });
    resize(560, 420);
}

// The debugger is told when the frame is destroyed, through destroy_child.
CCmosFrame::~CCmosFrame() { m_debugger.destroy_child(); }

void CCmosFrame::refresh() { m_body->refresh(); }

QString CCmosFrame::compare() {
    // The result is kept in m_last_compare before it is returned, so last_compare() can read it
    // after the dialog has closed.
    m_last_compare = QString::fromStdString(m_debugger.compare());
    return m_last_compare;
}

void CCmosFrame::compare_with_file(const QString& path) {
    std::string error;
    // If the image cannot be loaded, its error is shown and no comparison runs.
    if (!m_debugger.load_reference(path.toStdString(), &error)) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(error));
        return;
    }
    show_compare(compare().toStdString());
}

void CCmosFrame::show_compare(const std::string& text) {
    CCompareResultDlg dlg(tr("Результат сравнения регистров CMOS-памяти"), QString::fromStdString(text),
                          tr("ВНИМАНИЕ: регистры часов и даты [0x00, 0x02, 0x04, 0x06 - 0x09] и регистры состояния "
                             "[0x0A, 0x0B] не сравнивались !"),
                          this);
    dlg.exec();
}
