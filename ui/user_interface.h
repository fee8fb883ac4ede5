// What the desktop shell offers to virtual debuggers: buttons on the "Devices"
// toolbar with their own command handlers, and child frames hosting their windows.
// Plain interfaces, so that a debugger needs no window-system headers to use them.
#pragma once

class IUICmdUI {
public:
    virtual void enable(bool on) = 0;
    // 0 released, 1 pressed.
    virtual void set_check(int state) = 0;
    virtual void set_radio(bool on) = 0;
    virtual void set_text(const char* text) = 0;

protected:
    ~IUICmdUI() = default;
};

class IUIHandler {
public:
    // Non-zero when the command was handled.
    virtual int on_command(unsigned id, unsigned code) = 0;
    virtual void on_update_cmd_ui(unsigned id, IUICmdUI* ui) = 0;
    // Writes the tooltip of `id` (at most `size` bytes with the terminating zero).
    virtual bool get_tooltip_text(unsigned id, char* buffer, unsigned size) = 0;
    virtual void on_drop_down(unsigned) {}

protected:
    ~IUIHandler() = default;
};

class IUIFrameChild {
public:
    // Creates the content window as a child of `parent` (a window of the host's
    // toolkit); `style` and `extra` may be ignored.
    virtual bool create_child(unsigned style, unsigned extra, void* parent) = 0;
    virtual void destroy_child() = 0;
    // The content window (a window of the host's toolkit).
    virtual void* get_handle() = 0;
    virtual const char* get_title() = 0;

protected:
    ~IUIFrameChild() = default;
};

class IUserInterface {
public:
    virtual int add_toolbar_button(unsigned style, void* module, unsigned bitmap, IUIHandler* handler) = 0;
    virtual void remove_toolbar_button(int id) = 0;
    virtual int add_frame(IUIFrameChild* child) = 0;
    virtual void remove_frame(int id) = 0;
    virtual void show_frame(int id) = 0;
    virtual void hide_frame(int id) = 0;
    virtual bool is_frame_visible(int id) = 0;
    // Docking bars for debuggers are not offered.
    virtual int add_bar(void*) { return 0; }
    virtual void remove_bar(int) {}
    virtual void show_bar(int) {}
    virtual void hide_bar(int) {}
    virtual bool is_bar_visible(int) { return false; }
    // A file-open dialog: `filter` in the form "Text (*.ext)|*.ext|All Files (*.*)|*.*||",
    // starting at `initial`. True with the chosen path in `chosen` (`size` bytes with
    // the terminating zero); false when cancelled or when there is no desktop.
    virtual bool open_file_dialog(const char* filter, const char* initial, char* chosen, unsigned size) { return false; }

protected:
    ~IUserInterface() = default;
};
