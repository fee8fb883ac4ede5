// The screen window: shows the emulated display drawn into the screen model's back
// buffer and, while it holds the capture (Ctrl+F12 or a click), hands the host
// keyboard and mouse to the machine.
#pragma once

#include <QImage>
#include <QMdiSubWindow>
#include <QWidget>

#include "ui/screen_model.h"

class CScreenView : public QWidget, public IScreenSurface {
    Q_OBJECT
public:
    explicit CScreenView(QWidget* parent = nullptr);

    CScreenModel& model() { return m_model; }
    // The displayed area as the window shows it (the same pixels the back buffer holds).
    QImage displayed_image() const;
    // Where the displayed area sits in the view (centred, dark margins around it).
    QRect displayed_rect() const;

    // Ctrl+F12: flips the capture (the shell checks it before anything else).
    void toggle_capture();
    // The window was activated or deactivated: any capture ends.
    void do_activate(bool active);
    QString title() const;

    // IScreenSurface
    void invalidate(unsigned left, unsigned top, unsigned right, unsigned bottom) override;
    void display_resized(unsigned width, unsigned height) override;

    // The set-1 make code of a key event (0 when the PC keyboard has no such key).
    static uint8_t set1_code(const QKeyEvent* event);

signals:
    void title_changed();
    void size_wanted(QSize size);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    QSize sizeHint() const override;

private:
    void start_capture();
    void release_capture();
    bool mouse_input(QMouseEvent* e, unsigned changed);

    CScreenModel m_model;
    QImage m_mirror;  // 1024 x 768: the back buffer as the window paints it
};

// The child frame around the view. The user cannot close it; Stop, closing the
// session and the main window end it.
class CScreenFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CScreenFrame(QWidget* parent = nullptr);
    CScreenView* view() const { return m_view; }
    void allow_close() { m_may_close = true; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CScreenView* m_view;
    bool m_may_close = false;
};
