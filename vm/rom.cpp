/*
 * Brings host files into guest memory. loadROM accepts only a regular file that fits its region
 * and reads it once, right-aligned when a region size is given; each failure is reported through
 * the debug manager's panic. The projection functions check or create an image file and map it
 * shared and writable, so guest writes reach the file. The caller flushes and releases each
 * mapping explicitly.
 */
#include "vm/rom.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/vm_options.h"
#include "vm/host.h"
#include "vm/vdbg.h"

int loadROM(const char* path, uint8_t* rom, int32_t size, uint32_t capacity) {
    // Non-blocking: a FIFO named as a ROM must be refused, not waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        g_vdbg->panic("loadROM: couldn't open ROM image file '%s': %s.\n", path, strerror(errno));
        return 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // errno is saved first because close may change it.
        const int err = errno;
        close(fd);
        g_vdbg->panic("loadROM: couldn't stat ROM image file '%s': %s.\n", path, strerror(err));
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        g_vdbg->panic("loadROM: ROM image file '%s' is not a regular file.\n", path);
        return 0;
    }
    uint64_t file_size = static_cast<uint64_t>(st.st_size);
    // Without a size the limit is capacity: size 0 with capacity 65536 accepts files of up to
    // 65536 bytes.
    uint64_t region = size > 0 ? static_cast<uint64_t>(size) : capacity;
    if (size < 0 || (size > 0 && static_cast<uint64_t>(size) > capacity)) {
        close(fd);
        g_vdbg->panic("loadROM: bad ROM region size %d for '%s'.\n", static_cast<int>(size), path);
        return 0;
    }
    // An image larger than its region is refused: copying it would run past the
    // device's ROM array, and cutting it would hide a wrong file from the engineer.
    if (file_size > region) {
        close(fd);
        g_vdbg->panic("loadROM: ROM image file '%s' (%llu bytes) does not fit its %llu-byte region.\n",
                      path, static_cast<unsigned long long>(file_size),
                      static_cast<unsigned long long>(region));
        return 0;
    }
    uint8_t* dest = rom;
    if (size != 0) {
        if (file_size != static_cast<uint64_t>(size)) g_vdbg->log_printf("loadROM: file_size != size!\n");
        // Right-alignment: a 0x10000-byte file in a 0x20000-byte region starts at rom + 0x10000
        // and ends on the region's last byte; a size mismatch is only logged.
        dest = rom + (static_cast<uint64_t>(size) - file_size);
    }
    // An empty file is not read; got stays 0 and leads to the error path below.
    ssize_t got = file_size ? read(fd, dest, file_size) : 0;
    int err = errno;
    close(fd);
    if (got > 0) {
        g_vdbg->log_if_printf(g_vm_options.dbg.message,
                              "dbg.message: load_ROM: ROM BIOS in ApolloPro133 RAM '%s', size=%u\n", path,
                              static_cast<unsigned>(size));
        return 1;
    }
    // The operator first sees the path and the reason, then the panic follows.
    char text[512];
    snprintf(text, sizeof text, "%s: %s", path, got == 0 ? "the file is empty" : strerror(err));
    if (g_host_ui)
        g_host_ui->message_box(text, MSG_ERROR);
    else
        fprintf(stderr, "%s\n", text);
    g_vdbg->panic("loadROM: read failed on ROM BIOS image\n");
    return 0;
}

uint8_t* get_rw_file_projection(const char* path, uint32_t length, uint32_t* size_out, std::string* error) {
    // Zeroed first, so every failure leaves 0 in size_out.
    if (size_out) *size_out = 0;
    auto refuse = [&](int fd, std::string why) -> uint8_t* {
        if (fd >= 0) close(fd);
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (!path || !*path) return refuse(-1, "no file is named");
    if (length == 0) return refuse(-1, "nothing to map");
    // Checked before anything opens it for writing: a refused file stays byte for
    // byte as it was.
    auto check = [&](const struct stat& st) -> const char* {
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        // Size 0 passes: such a file is grown to length below.
        if (st.st_size != 0 && static_cast<uint64_t>(st.st_size) != length) return "wrong size";
        return nullptr;
    };
    struct stat st {};
    // The check runs on the path before any open with O_RDWR|O_CREAT; ENOENT means the file will
    // be created.
    if (stat(path, &st) == 0) {
        if (const char* why = check(st)) {
            // The message gives both sizes, e.g. "512 bytes, not the 1024 of the image".
            if (S_ISREG(st.st_mode))
                return refuse(-1, std::to_string(st.st_size) + " bytes, not the " + std::to_string(length) +
                                      " of the image");
            return refuse(-1, why);
        }
    } else if (errno != ENOENT) {
        return refuse(-1, strerror(errno));
    }
    int fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return refuse(-1, strerror(errno));
    if (fstat(fd, &st) != 0) return refuse(fd, strerror(errno));
    // Checked again on the descriptor, since the path may have changed between stat and open.
    if (const char* why = check(st)) return refuse(fd, why);
    if (size_out) *size_out = static_cast<uint32_t>(st.st_size);
    // A new (empty) file gets the image's length; its bytes read as zeros.
    if (st.st_size == 0 && ftruncate(fd, length) != 0) return refuse(fd, strerror(errno));
    void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return refuse(fd, strerror(errno));
    close(fd);  // the mapping keeps the file open
    return static_cast<uint8_t*>(view);
}

void flush_rw_file_projection(uint8_t* view, uint32_t length) {
    // MS_SYNC returns only after the pages are written to the file.
    if (view && length) msync(view, length, MS_SYNC);
}

void release_rw_file_projection(uint8_t* view, uint32_t length) {
    // length must be the one passed when the view was mapped.
    if (view && length) munmap(view, length);
}
