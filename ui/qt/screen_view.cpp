/*
 * CScreenView keeps a copy of the emulated display in an image of the largest capture size and
 * paints the current mode's area centred on a dark margin. invalidate copies changed rectangles
 * from the model's capture, and display_resized asks the frame for a new size. Key presses go to
 * the model as set-1 scan codes, and mouse events as position, held buttons and a changed-button
 * bit. Capture grabs the keyboard and, when kbd_mouse_enabled, the mouse; it is started by a left
 * click or toggle_capture and ended by toggle_capture or do_activate. CScreenFrame holds the view,
 * follows its title and wanted size, and refuses to close unless m_may_close is set.
 */
#include "ui/qt/screen_view.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "config/vm_options.h"
#include "ui/scancodes.h"

CScreenView::CScreenView(QWidget* parent)
    : QWidget(parent), m_mirror(CScreenCapture::MAX_WIDTH, CScreenCapture::MAX_HEIGHT, QImage::Format_RGB32) {
    setObjectName("screen_view");
    m_mirror.fill(Qt::white);
    m_model.set_surface(this);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers every pixel, margins and image, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
}

QSize CScreenView::sizeHint() const { return QSize(static_cast<int>(m_model.width()), static_cast<int>(m_model.height())); }

// For a 800x600 widget showing 640x480 this gives QRect(80,60,640,480); a widget smaller than the
// mode gives negative left or top, and the image is clipped.
QRect CScreenView::displayed_rect() const {
    const int w = static_cast<int>(m_model.width()), h = static_cast<int>(m_model.height());
    return QRect(width() / 2 - w / 2, height() / 2 - h / 2, w, h);
}

QImage CScreenView::displayed_image() const {
    return m_mirror.copy(0, 0, static_cast<int>(m_model.width()), static_cast<int>(m_model.height()));
}

// right and bottom are exclusive and clamped to the mirror, and the caller is expected to pass
// left ≤ right and top ≤ bottom. Only that rectangle, moved by the displayed origin, is repainted:
// left 10, top 20, right 30, bottom 25 with the origin at (80,60) repaints (90,80) sized 20x5.
void CScreenView::invalidate(unsigned left, unsigned top, unsigned right, unsigned bottom) {
    right = std::min(right, CScreenCapture::MAX_WIDTH);
    bottom = std::min(bottom, CScreenCapture::MAX_HEIGHT);
    const CScreenCapture& image = m_model.image();
    for (unsigned y = top; y < bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_mirror.scanLine(static_cast<int>(y)));
        // The opaque alpha byte is set on each copied pixel, as Format_RGB32 expects.
        for (unsigned x = left; x < right; ++x) line[x] = 0xFF000000u | image.pixel(x, y);
    }
    const QRect r = displayed_rect();
    update(QRect(r.left() + static_cast<int>(left), r.top() + static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top)));
}

void CScreenView::display_resized(unsigned width, unsigned height) {
    emit size_wanted(QSize(static_cast<int>(width), static_cast<int>(height)));
    // The whole widget is repainted because the centred rectangle moves when the mode size
    // changes.
    update();
}

void CScreenView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect r = displayed_rect();
    const QColor margin(16, 16, 16);
    p.fillRect(QRect(0, 0, width(), r.top()), margin);
    // r.bottom() is top + height - 1, hence the +1 here and on the right margin.
    p.fillRect(QRect(0, r.bottom() + 1, width(), height() - r.bottom() - 1), margin);
    p.fillRect(QRect(0, r.top(), r.left(), r.height()), margin);
    p.fillRect(QRect(r.right() + 1, r.top(), width() - r.right() - 1, r.height()), margin);
    // Only the exposed part of the image is drawn, translated from widget to mirror coordinates.
    const QRect part = e->rect().intersected(r);
    if (!part.isEmpty()) p.drawImage(part.topLeft(), m_mirror, part.translated(-r.topLeft()));
    if (m_model.blank()) {
        p.setPen(Qt::black);
        p.drawText(r.topLeft() + QPoint(4, 4 + fontMetrics().ascent()), tr("Please wait, loading..."));
    }
}

QString CScreenView::title() const {
    if (!g_vm_options.kbd_mouse_enabled) return tr("Экран");
    return m_model.captured() ? tr("Экран - [Ctrl+F12 - деприватизация мыши и клавиатуры]")
                              : tr("Экран - [Ctrl+F12 - приватизация мыши и клавиатуры]");
}

// Warping the pointer to the displayed centre and giving that point to the model as the reference
// makes motion count from there. The keyboard is grabbed even when mouse capture is off.
void CScreenView::start_capture() {
    if (g_vm_options.kbd_mouse_enabled) {
        grabMouse();
        setCursor(Qt::BlankCursor);
        setMouseTracking(true);
        const QPoint centre = displayed_rect().center();
        QCursor::setPos(mapToGlobal(centre));
        m_model.set_mouse_reference(centre.x(), centre.y());
    }
    grabKeyboard();
    setFocus();
}

void CScreenView::release_capture() {
    releaseKeyboard();
    releaseMouse();
    unsetCursor();
    setMouseTracking(false);
}

void CScreenView::toggle_capture() {
    if (m_model.toggle_capture())
        start_capture();
    else
        release_capture();
    emit title_changed();
}

// The argument is ignored; any call while captured ends the capture.
void CScreenView::do_activate(bool) {
    if (!m_model.captured()) return;
    m_model.end_capture();
    release_capture();
    emit title_changed();
}

// Host keys are PC keys: on X11 the native scan code is the Linux input code plus 8.
// Synthesised events carry none; they are placed by the key they name on a US layout.
uint8_t CScreenView::set1_code(const QKeyEvent* e) {
    // For example, a native code of 38 becomes Linux code 30, which evdev_to_set1 converts.
    if (e->nativeScanCode() > 8) return evdev_to_set1(e->nativeScanCode() - 8);
    const int k = e->key();
    static const char* const rows[] = {"1234567890-=", "QWERTYUIOP[]", "ASDFGHJKL;'`", "\\ZXCVBNM,./"};
    static const uint8_t starts[] = {0x02, 0x10, 0x1E, 0x2B};
    // Letter key codes are uppercase ASCII, which the rows use. 'W' is index 1 of the row starting
    // at 0x10, giving 0x11.
    if (k > 0 && k < 0x80) {
        for (int r = 0; r < 4; ++r)
            for (int i = 0; rows[r][i]; ++i)
                if (rows[r][i] == k) return static_cast<uint8_t>(starts[r] + i);
    }
    // F1 to F10 are contiguous: F5 gives 0x3B + 4 = 0x3F. Keys with no mapping give 0.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F10) return static_cast<uint8_t>(0x3B + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Escape: return 0x01;
    case Qt::Key_Backspace: return 0x0E;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x0F;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x1C;
    case Qt::Key_Control: return 0x1D;
    case Qt::Key_Shift: return 0x2A;
    case Qt::Key_Alt: return 0x38;
    case Qt::Key_Space: return 0x39;
    case Qt::Key_CapsLock: return 0x3A;
    case Qt::Key_F11: return 0x57;
    case Qt::Key_F12: return 0x58;
    case Qt::Key_NumLock: return 0x45;
    case Qt::Key_ScrollLock: return 0x46;
    case Qt::Key_Home: return 0x47;
    case Qt::Key_Up: return 0x48;
    case Qt::Key_PageUp: return 0x49;
    case Qt::Key_Left: return 0x4B;
    case Qt::Key_Right: return 0x4D;
    case Qt::Key_End: return 0x4F;
    case Qt::Key_Down: return 0x50;
    case Qt::Key_PageDown: return 0x51;
    case Qt::Key_Insert: return 0x52;
    case Qt::Key_Delete: return 0x53;
    default: return 0;
    }
}

bool CScreenView::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // While captured every key belongs to the machine, accelerators included.
        if (m_model.captured()) {
            e->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        // When the model consumes the key, Qt's normal key handling is skipped.
        if (m_model.key(set1_code(k), e->type() == QEvent::KeyRelease)) return true;
        break;
    }
    default:
        break;
    }
    return QWidget::event(e);
}

// The model receives the position, the buttons held now and the bit of the button that changed;
// when it returns false, the caller falls back to QWidget's handler.
bool CScreenView::mouse_input(QMouseEvent* e, unsigned changed) {
    const QPoint pos = e->position().toPoint();
    const bool left = e->buttons() & Qt::LeftButton, right = e->buttons() & Qt::RightButton;
    if (!m_model.mouse(pos.x(), pos.y(), left, right, changed, g_vm_options.kbd_mouse_enabled != 0)) return false;
    // Keep the pointer away from the window's edges so motion never stops at them.
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    if (!inner.contains(pos)) {
        // This re-centres on the widget's centre, not the displayed image's, and resets the
        // model's reference there.
        const QPoint centre = rect().center();
        QCursor::setPos(mapToGlobal(centre));
        m_model.set_mouse_reference(centre.x(), centre.y());
    }
    return true;
}

// One bit per button: left 1, right 2, middle 4; any other button gives 0, so it counts as plain
// motion.
static unsigned changed_button(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

void CScreenView::mousePressEvent(QMouseEvent* e) {
    // While not captured, a left click starts capture and is not passed to the machine; other
    // buttons are ignored.
    if (!m_model.captured()) {
        if (e->button() == Qt::LeftButton) {
            m_model.take_capture();
            start_capture();
            emit title_changed();
        }
        return;
    }
    if (!mouse_input(e, changed_button(e->button()))) QWidget::mousePressEvent(e);
}

void CScreenView::mouseReleaseEvent(QMouseEvent* e) {
    if (!mouse_input(e, changed_button(e->button()))) QWidget::mouseReleaseEvent(e);
}

void CScreenView::mouseMoveEvent(QMouseEvent* e) {
    if (!mouse_input(e, 0)) QWidget::mouseMoveEvent(e);
}

CScreenFrame::CScreenFrame(QWidget* parent) : QMdiSubWindow(parent), m_view(new CScreenView(this)) {
    setObjectName("screen_frame");
    setWidget(m_view);
    // Closing does not delete the frame, so the view and its mirror persist.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(m_view->title());
    connect(m_view, &CScreenView::title_changed, this, [this] { setWindowTitle(m_view->title()); });
    connect(m_view, &CScreenView::size_wanted, this, [this](QSize size) {
        if (isMaximized()) return;
        // Keeps the frame's decorations and sizes only the view: a 660x510 frame around a 640x480
        // view, asked for 800x600, becomes 820x630. A maximized frame is left as it is.
        resize(this->size() - m_view->size() + size);
    });
    // Focusing the frame focuses the view, which takes the keys.
    setFocusProxy(m_view);
}

void CScreenFrame::closeEvent(QCloseEvent* e) {
    // Without m_may_close, every close request is ignored.
    if (m_may_close)
        QMdiSubWindow::closeEvent(e);
    else
        e->ignore();
}
