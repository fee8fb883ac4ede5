/*
 * Wraps one open host descriptor for a guest medium. open() takes a regular image, read-write when
 * permitted, and open_cdrom_drive() takes a host CD-ROM block device; both first close whatever
 * was open and set the members only after every check passes. read() and write() then use
 * positioned I/O at absolute offsets, and close() syncs data if any write landed and unlocks a
 * drive's door. report_medium_problem sends a failure reason to the debug manager's log and
 * operator warning, or to stderr when there is none.
 */
#include "devices/storage/image_file.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

static std::string because(const std::string& path, const std::string& reason) {
    return "'" + path + "': " + reason;
}

bool CImageFile::open(const std::string& path, std::string* error) {
    // Closing first means a failed open leaves the object closed rather than still holding the
    // previous medium.
    close();
    if (path.empty()) {
        *error = "no image file configured";
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = because(path, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = because(path, "not a regular file");
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool read_only = false;
    // Only permission and read-only-file-system errors fall back to a read-only open; other errors
    // such as ENOENT are reported as they are.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        read_only = true;
    }
    if (fd < 0) {
        *error = because(path, strerror(errno));
        return false;
    }
    // Two sessions writing one image would interleave their sectors: the writer keeps
    // the file to itself.
    if (!read_only && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        *error = because(path, "in use by another program");
        return false;
    }
    m_fd = fd;
    m_read_only = read_only;
    m_written = false;
    m_size = static_cast<uint64_t>(st.st_size);
    m_path = path;
    return true;
}

bool CImageFile::open_cdrom_drive(const std::string& path, std::string* error) {
    close();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = because(path, std::string("no such drive (") + strerror(errno) + ")");
        return false;
    }
    if (!S_ISBLK(st.st_mode)) {
        *error = because(path, "not a CD-ROM drive (not a block device)");
        return false;
    }
    // O_NONBLOCK: the open succeeds with the tray empty, so the status can be asked.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = because(path, strerror(errno));
        return false;
    }
    // A negative status (ioctl unsupported) and CDS_NO_INFO are both let through; the capacity
    // check below then decides.
    int status = ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (status >= 0 && status != CDS_DISC_OK && status != CDS_NO_INFO) {
        ::close(fd);
        *error = because(path, "no medium");
        return false;
    }
    uint64_t bytes = 0;
    // A zero capacity is treated like an empty tray.
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes == 0) {
        ::close(fd);
        *error = because(path, "no medium (capacity unknown)");
        return false;
    }
    // The guest owns the disc while the session runs: the host's eject button is
    // locked until the drive is closed.
    ioctl(fd, CDROM_LOCKDOOR, 1);
    m_drive = true;
    m_fd = fd;
    m_read_only = true;
    m_written = false;
    m_size = bytes;
    m_path = path;
    return true;
}

void CImageFile::close() {
    if (m_fd < 0) return;
    // The flush is paid only after a write, so a purely reading session closes at once.
    if (m_written) fdatasync(m_fd);
    // The door lock taken in open_cdrom_drive is released before the descriptor goes.
    if (m_drive) ioctl(m_fd, CDROM_LOCKDOOR, 0);
    m_drive = false;
    ::close(m_fd);
    m_fd = -1;
    m_written = false;
}

bool CImageFile::read(uint64_t offset, void* buffer, size_t len) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A short read continues where it stopped; EINTR retries, and an error or end of file (0) ends
    // the loop. For example, 512 bytes starting 100 bytes before the end give 100 file bytes, 412
    // zeros and false.
    while (m_fd >= 0 && done < len) {
        ssize_t n = pread(m_fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < len) memset(p + done, 0, len - done);
    return done == len;
}

bool CImageFile::write(uint64_t offset, const void* buffer, size_t len) {
    if (m_fd < 0 || m_read_only) return false;
    ssize_t n;
    do {
        n = pwrite(m_fd, buffer, len, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n > 0) m_written = true;
    // A write past the end grows m_size to cover its last byte: with size 1000, 512 bytes at 1024
    // give 1536.
    if (offset + static_cast<uint64_t>(n > 0 ? n : 0) > m_size && n > 0) m_size = offset + static_cast<uint64_t>(n);
    // A partial pwrite returns false, although its bytes stay in the file and m_written is set.
    return n == static_cast<ssize_t>(len);
}

#include <cstdio>

#include "vm/vdbg.h"

void report_medium_problem(IVDbgManager* dbg, const char* drive, const std::string& reason) {
    std::string text = std::string(drive) + ": " + reason + "; the drive has no usable medium\n";
    // With a debug manager the message goes both to its log and to the operator; otherwise stderr
    // is the only outlet.
    if (dbg) {
        dbg->log_printf("%s", text.c_str());
        dbg->tell_operator(text.c_str(), MSG_WARNING);
    } else {
        fputs(text.c_str(), stderr);
    }
}
