// The screen window without the window: what the video adapter draws (through
// IScreenUI) and what the host keyboard and mouse queue for the keyboard device. The
// pixels are kept by the same back buffer and drawing rules that the headless driver's
// --screen capture uses, so the window and the capture show identical images.
#pragma once

#include <cstdint>

#include "app/headless/screen_capture.h"
#include "vm/screen.h"

// What the model asks of the window that shows it.
class IScreenSurface {
public:
    // Back-buffer pixels [left, right) x [top, bottom) changed and are to be repainted.
    virtual void invalidate(unsigned left, unsigned top, unsigned right, unsigned bottom) = 0;
    // The emulated display is now width x height pixels.
    virtual void display_resized(unsigned width, unsigned height) = 0;

protected:
    ~IScreenSurface() = default;
};

// Input records waiting for the keyboard device's next tick.
class CEventArray {
public:
    static constexpr unsigned SIZE = 20;
    static constexpr uint32_t RELEASE = 0x80000000u;
    static constexpr uint32_t BUTTONS = 0x20000000u;
    static constexpr uint32_t MOTION = 0x22000000u;
    struct Event {
        uint32_t code;
        int32_t dx, dy;
        uint32_t buttons;
    };

    // False when the queue is full (the event is dropped).
    bool enqueue(const Event& e);
    bool dequeue(Event* e);
    unsigned count() const { return (m_write + SIZE - m_read) % SIZE; }

private:
    Event m_events[SIZE] = {};
    unsigned m_read = 0, m_write = 0;
};

class CScreenModel final : public IScreenUI {
public:
    CScreenModel() = default;
    CScreenModel(const CScreenModel&) = delete;
    CScreenModel& operator=(const CScreenModel&) = delete;

    void set_surface(IScreenSurface* surface) { m_surface = surface; }

    // IScreenUI
    void handle_events(IKeyboard* keyboard) override;
    void clear_screen() override;
    void flush() override;
    void graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) override;
    void graphics_update(unsigned char*, int, int) override {}
    unsigned palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) override;
    void dimension_update(unsigned width, unsigned height) override;
    void text_update(unsigned char* old_text, unsigned char* new_text, unsigned long cursor_x, unsigned long cursor_y,
                     unsigned short cursor_state, unsigned columns, int char_width, unsigned rows, int char_height,
                     int map_bit3_clear, int map_bit3_set) override;
    void set_text_charmap(unsigned char* font) override;
    void set_text_charbyte(unsigned short offset, unsigned char value) override;

    const CScreenCapture& image() const { return m_image; }
    unsigned width() const { return m_image.width(); }
    unsigned height() const { return m_image.height(); }
    // Nothing has been drawn yet (the window shows its loading notice).
    bool blank() const { return m_blank; }

    // Input. The capture decides whether host input goes to the machine.
    bool captured() const { return m_captured; }
    // Ctrl+F12: flips the capture; turning it off queues a release of left Ctrl so the
    // machine does not keep it pressed. Returns the new state.
    bool toggle_capture();
    // A click on the view takes the capture (nothing is queued).
    void take_capture() { m_captured = true; }
    // The window lost or changed activation: the capture ends, nothing is queued.
    void end_capture() { m_captured = false; }
    // A host key as a set-1 make code; queued only while captured. True: consumed.
    bool key(uint8_t set1_make, bool release);
    // Key events (set-1 make code, CEventArray::RELEASE for a release) queued whether
    // or not the view has the capture, all of them or, when they do not all fit, none
    // (each refused event is logged as a full buffer). Returns whether they were queued.
    bool queue_key_sequence(const uint32_t* events, unsigned count);
    // Mouse input at view position (x, y) with the buttons now down, `changed` being
    // the button this message is about (0 motion, 1 left, 2 right, 4 middle). Only
    // while captured and with the mouse enabled. True: consumed.
    bool mouse(int x, int y, bool left, bool right, unsigned changed, bool mouse_enabled);
    // Where the next motion is measured from (the window centres the pointer).
    void set_mouse_reference(int x, int y) { m_ref_x = x, m_ref_y = y; }
    const CEventArray& queue() const { return m_queue; }

private:
    void extend_dirty(unsigned left, unsigned top, unsigned right, unsigned bottom);
    void enqueue_logged(const CEventArray::Event& e);

    CScreenCapture m_image;
    IScreenSurface* m_surface = nullptr;
    bool m_blank = true;
    bool m_dirty = false;
    unsigned m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;  // inclusive

    CEventArray m_queue;
    bool m_captured = false;
    int m_ref_x = 0, m_ref_y = 0;
    unsigned m_buttons = 0;
};
