/*
 * Builds the two floating keyboard bars. The special-key bar makes one push button per entry of
 * kKeyBarButtons, names each one "key_<id>" and forwards its clicks to the `press` callback.
 * button and set_buttons_enabled find the buttons again through that name. The keyboard bar is a
 * fixed-size label showing a picture painted once at construction.
 */
#include "ui/qt/key_bars.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <vector>

#include "ui/key_bar.h"

CKeyBar::CKeyBar(QWidget* parent, std::function<void(unsigned)> press)
    : QDockWidget(tr("Специальные клавиши"), parent), m_press(std::move(press)) {
    setObjectName("key_bar");
    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);
    int n = 0;
    for (const KeyBarButton& b : kKeyBarButtons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), content);
        // button() looks buttons up by this name, so it must match the format used there.
        button->setObjectName(QString("key_%1").arg(b.id));
        // The buttons never take the focus: the screen window keeps it.
        button->setFocusPolicy(Qt::NoFocus);
        // The id is copied into the lambda, so each button reports its own id after the loop moves
        // on.
        const unsigned id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { m_press(id); });
        // The buttons fill a four-column grid in table order. Example: the fifth entry (n = 4)
        // lands at row 1, column 0.
        grid->addWidget(button, n / 4, n % 4);
        ++n;
    }
    setWidget(content);
    setFloating(true);
    hide();
}

void CKeyBar::set_buttons_enabled(bool on) {
    for (const KeyBarButton& b : kKeyBarButtons)
        if (QPushButton* p = button(b.id)) p->setEnabled(on);
}

QPushButton* CKeyBar::button(unsigned id) const { return findChild<QPushButton*>(QString("key_%1").arg(id)); }

namespace {

// A 102-key keyboard's main block drawn in the bar's fixed size: rows of key caps
// with their widths in quarter keys.
QPixmap keyboard_picture() {
    // The picture is 4 px smaller than the label in each direction, which leaves room for the
    // label's 2 px left and top margins.
    QPixmap pm(CKeyboardBar::WIDTH - 4, CKeyboardBar::HEIGHT - 4);
    pm.fill(QColor(0xD8, 0xD8, 0xD0));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    f.setPixelSize(8);
    p.setFont(f);
    struct Key {
        const char* label;
        int quarters;
    };
    // Each row adds up to 60 quarters, so every row spans the same width. Example: the digit row
    // is 13 keys of 4 plus Bksp of 8.
    const std::vector<std::vector<Key>> rows = {
        {{"Esc", 4}, {"", 4}, {"F1", 4}, {"F2", 4}, {"F3", 4}, {"F4", 4}, {"", 2}, {"F5", 4}, {"F6", 4}, {"F7", 4},
         {"F8", 4}, {"", 2}, {"F9", 4}, {"F10", 4}, {"F11", 4}, {"F12", 4}},
        {{"`", 4}, {"1", 4}, {"2", 4}, {"3", 4}, {"4", 4}, {"5", 4}, {"6", 4}, {"7", 4}, {"8", 4}, {"9", 4}, {"0", 4},
         {"-", 4}, {"=", 4}, {"Bksp", 8}},
        {{"Tab", 6}, {"Q", 4}, {"W", 4}, {"E", 4}, {"R", 4}, {"T", 4}, {"Y", 4}, {"U", 4}, {"I", 4}, {"O", 4},
         {"P", 4}, {"[", 4}, {"]", 4}, {"\\", 6}},
        {{"Caps", 7}, {"A", 4}, {"S", 4}, {"D", 4}, {"F", 4}, {"G", 4}, {"H", 4}, {"J", 4}, {"K", 4}, {"L", 4},
         {";", 4}, {"'", 4}, {"Enter", 9}},
        {{"Shift", 9}, {"Z", 4}, {"X", 4}, {"C", 4}, {"V", 4}, {"B", 4}, {"N", 4}, {"M", 4}, {",", 4}, {".", 4},
         {"/", 4}, {"Shift", 11}},
        {{"Ctrl", 6}, {"", 4}, {"Alt", 6}, {"", 24}, {"Alt", 6}, {"", 4}, {"", 4}, {"Ctrl", 6}},
    };
    // Example: a 528 px picture gives (528 - 8) / 60 ≈ 8.67 px per quarter, so an ordinary
    // 4-quarter key is about 34.7 px wide.
    const double unit = (pm.width() - 8) / 60.0;  // a row is 15 keys of 4 quarters
    const double key_h = (pm.height() - 8) / 6.0;
    for (size_t r = 0; r < rows.size(); ++r) {
        double x = 4;
        for (const Key& k : rows[r]) {
            // The cap is inset 1 px on each side, so neighbouring keys show a 2 px gap. x advances
            // by the full width either way, so skipped gaps still take up their space.
            const QRectF cap(x + 1, 4 + r * key_h + 1, k.quarters * unit - 2, key_h - 2);
            x += k.quarters * unit;
            // Only row 0 skips empty labels. Empty entries in the bottom row are still drawn as
            // blank caps.
            if (!*k.label && r == 0) continue;  // the gaps of the function row
            p.setPen(QColor(0x60, 0x60, 0x60));
            p.setBrush(QColor(0xF4, 0xF4, 0xF0));
            p.drawRoundedRect(cap, 2, 2);
            p.setPen(Qt::black);
            p.drawText(cap.adjusted(2, 1, -1, -1), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(k.label));
        }
    }
    return pm;
}

}  // namespace

// The label is fixed at WIDTH x HEIGHT, so the bar cannot be resized to distort the picture.
CKeyboardBar::CKeyboardBar(QWidget* parent) : QDockWidget(tr("Клавиатура"), parent) {
    setObjectName("keyboard_bar");
    auto* label = new QLabel(this);
    label->setFixedSize(WIDTH, HEIGHT);
    label->setContentsMargins(2, 2, 0, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(keyboard_picture());
    setWidget(label);
    setFloating(true);
    hide();
}
