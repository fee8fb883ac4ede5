/*
 * Implements the window-less screen model: video adapter calls are passed to the shared back
 * buffer and widen one inclusive dirty rectangle, which flush hands to the attached surface as a
 * half-open repaint area. Host input goes the other way: key, button and motion records wait in a
 * small ring buffer until the keyboard device's tick calls handle_events. That call turns key
 * records into set-1 or set-2 bytes, depending on the controller's translation bit, and turns
 * mouse records into motion calls. The capture flag gates key and mouse input; queue_key_sequence
 * does not check it.
 */
#include "ui/screen_model.h"

#include <algorithm>

#include "config/vm_options.h"
#include "devices/keyboard/ikeyboard.h"
#include "devices/keyboard/kbc.h"
#include "ui/scancodes.h"
#include "vm/vdbg.h"

bool CEventArray::enqueue(const Event& e) {
    // One slot always stays empty so that full and empty differ: with SIZE 20 the queue holds at
    // most 19 events.
    if ((m_write + 1) % SIZE == m_read) return false;
    m_events[m_write] = e;
    m_write = (m_write + 1) % SIZE;
    return true;
}

bool CEventArray::dequeue(Event* e) {
    if (m_read == m_write) return false;
    *e = m_events[m_read];
    m_read = (m_read + 1) % SIZE;
    return true;
}

// The 8042 hands the processor set-1 codes while bit 6 of its command byte asks it to
// translate; with translation off the keyboard's own set 2 reaches the processor.
static int scan_set_seen_by_guest(IKeyboard* keyboard) {
    auto* kbc = dynamic_cast<CKbcBase*>(keyboard);
    return kbc && !(kbc->command_byte() & 0x40) ? 2 : 1;
}

void CScreenModel::handle_events(IKeyboard* keyboard) {
    if (!keyboard) return;
    CEventArray::Event e;
    // The scan set is read once per call, and only when something is queued; a keyboard that is
    // not a CKbcBase gets set 1.
    const int set = m_queue.count() ? scan_set_seen_by_guest(keyboard) : 1;
    while (m_queue.dequeue(&e)) {
        if (e.code == CEventArray::MOTION) {
            keyboard->mouse_motion(e.dx, e.dy, e.buttons);
        } else if ((e.code & 0x7F000000u) == CEventArray::BUTTONS) {
            // A button record carries the new button state in its low two bits and no movement.
            keyboard->mouse_motion(0, 0, e.code & 3);
        } else {
            uint8_t bytes[2];
            // Key records hold the set-1 make code in the low byte and RELEASE in the top bit;
            // codes with no bytes in this set are dropped.
            const int n = key_bytes(static_cast<uint8_t>(e.code), (e.code & CEventArray::RELEASE) != 0, set, bytes);
            if (n) keyboard->put_scancode(bytes, n);
        }
    }
}

// Right and bottom are clamped to the capture's largest size; a rectangle that ends up empty or
// inverted is ignored. Example: dirty (10,10)-(19,19) plus (5,30)-(8,40) becomes (5,10)-(19,40).
void CScreenModel::extend_dirty(unsigned left, unsigned top, unsigned right, unsigned bottom) {
    right = std::min(right, CScreenCapture::MAX_WIDTH - 1);
    bottom = std::min(bottom, CScreenCapture::MAX_HEIGHT - 1);
    if (left > right || top > bottom) return;
    m_blank = false;
    if (!m_dirty) {
        m_left = left, m_top = top, m_right = right, m_bottom = bottom;
        m_dirty = true;
        return;
    }
    m_left = std::min(m_left, left);
    m_top = std::min(m_top, top);
    m_right = std::max(m_right, right);
    m_bottom = std::max(m_bottom, bottom);
}

void CScreenModel::clear_screen() {
    m_image.clear_screen();
    if (width() && height()) extend_dirty(0, 0, width() - 1, height() - 1);
}

void CScreenModel::flush() {
    if (!m_dirty) return;
    m_dirty = false;
    // The stored bounds are inclusive and the surface expects half-open ones, so (0,0)-(639,479)
    // becomes invalidate(0, 0, 640, 480).
    if (m_surface) m_surface->invalidate(m_left, m_top, m_right + 1, m_bottom + 1);
}

void CScreenModel::graphics_tile_update(unsigned char* tile, unsigned x, unsigned y, unsigned w, unsigned h) {
    m_image.graphics_tile_update(tile, x, y, w, h);
    // x and y count tiles, not pixels: tile (2,1) of 16x16 covers pixels (32,16)-(47,31).
    if (w && h) extend_dirty(x * w, y * h, x * w + w - 1, y * h + h - 1);
}

unsigned CScreenModel::palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) {
    return m_image.palette_change(index, red, green, blue);
}

void CScreenModel::dimension_update(unsigned width, unsigned height) {
    const bool changed = width != m_image.width() || height != m_image.height();
    m_image.dimension_update(width, height);
    if (changed && m_surface) m_surface->display_resized(m_image.width(), m_image.height());
    // The whole display is repainted directly, not through the dirty rectangle, so blank() stays
    // as it was.
    if (m_surface) m_surface->invalidate(0, 0, m_image.width(), m_image.height());
}

void CScreenModel::text_update(unsigned char* old_text, unsigned char* new_text, unsigned long cursor_x,
                               unsigned long cursor_y, unsigned short cursor_state, unsigned columns, int char_width,
                               unsigned rows, int char_height, int map_a, int map_b) {
    m_image.text_update(old_text, new_text, cursor_x, cursor_y, cursor_state, columns, char_width, rows, char_height,
                        map_a, map_b);
    if (columns && rows && char_width > 0 && char_height > 0)
        extend_dirty(0, 0, columns * static_cast<unsigned>(char_width) - 1, rows * static_cast<unsigned>(char_height) - 1);
}

void CScreenModel::set_text_charmap(unsigned char* font) { m_image.set_text_charmap(font); }

void CScreenModel::set_text_charbyte(unsigned short offset, unsigned char value) {
    m_image.set_text_charbyte(offset, value);
}

void CScreenModel::enqueue_logged(const CEventArray::Event& e) {
    if (!m_queue.enqueue(e) && g_vdbg && g_vm_options.dbg.keyboard > 2)
        g_vdbg->log_printf("KBD: CEventArray::enq_key_event: buffer full\n");
}

bool CScreenModel::queue_key_sequence(const uint32_t* events, unsigned count) {
    // Free slots are SIZE - 1 minus those used, since one slot always stays empty.
    const unsigned room = CEventArray::SIZE - 1 - m_queue.count();
    if (count > room) {
        if (g_vdbg && g_vm_options.dbg.keyboard > 2)
            for (unsigned i = 0; i < count; ++i) g_vdbg->log_printf("KBD: CEventArray::enq_key_event: buffer full\n");
        return false;
    }
    for (unsigned i = 0; i < count; ++i) m_queue.enqueue({events[i], 0, 0, 0});
    return true;
}

bool CScreenModel::toggle_capture() {
    m_captured = !m_captured;
    // Releases left Ctrl, the Ctrl of the Ctrl+F12 that ended the capture.
    if (!m_captured) enqueue_logged({0x1D | CEventArray::RELEASE, 0, 0, 0});
    return m_captured;
}

bool CScreenModel::key(uint8_t make, bool release) {
    if (!m_captured) return false;
    if (make) enqueue_logged({make | (release ? CEventArray::RELEASE : 0u), 0, 0, 0});
    return true;
}

bool CScreenModel::mouse(int x, int y, bool left, bool right, unsigned changed, bool mouse_enabled) {
    if (!m_captured || !mouse_enabled) return false;
    const unsigned state = (left ? 1u : 0u) | (right ? 2u : 0u);
    // The state before this message: a left press gives state 1 and changed 1, so before is 0.
    // When that differs from the last state sent, a change was missed and the state before is
    // queued first; the middle button (4) is masked out.
    const unsigned before = state ^ (changed & 3);
    if (before != m_buttons) {
        if (g_vdbg && g_vm_options.dbg.keyboard)
            g_vdbg->log_printf("CScreenView::process_mouse_XY: missing mouse state change\n");
        m_buttons = before;
        enqueue_logged({CEventArray::BUTTONS + before, 0, 0, 0});
    }
    if (state != m_buttons) {
        m_buttons = state;
        enqueue_logged({CEventArray::BUTTONS + state, 0, 0, 0});
    }
    // The vertical difference is reversed, so moving the pointer up gives a positive dy; each
    // message becomes the next reference.
    const int dx = x - m_ref_x, dy = m_ref_y - y;
    m_ref_x = x, m_ref_y = y;
    // A motion that finds the queue full is dropped silently.
    if (dx || dy) m_queue.enqueue({CEventArray::MOTION, dx, dy, m_buttons});
    return true;
}
