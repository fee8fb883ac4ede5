// The special-key bar (eight buttons sending combinations the host would keep for
// itself) and the keyboard bar (a picture of the keyboard). Both are docking bars of
// the main window, created hidden and floating.
#pragma once

#include <QDockWidget>
#include <functional>

class QPushButton;

class CKeyBar : public QDockWidget {
    Q_OBJECT
public:
    // `press` is called with the button's command id (1070-1077).
    CKeyBar(QWidget* parent, std::function<void(unsigned)> press);
    void set_buttons_enabled(bool on);
    QPushButton* button(unsigned id) const;

private:
    std::function<void(unsigned)> m_press;
};

class CKeyboardBar : public QDockWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 532, HEIGHT = 148;
    explicit CKeyboardBar(QWidget* parent);
};
