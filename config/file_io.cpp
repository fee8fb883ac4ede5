#include "config/file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace config_io {

namespace {

// Closes on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closing is where some file systems report a failed write, so it is checked.
    bool close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool write_all(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary file lives beside the target so that the rename never crosses file
// systems. Its name starts with a dot and with the target's name, so a leftover from
// a crash is hidden from listings of ".vm" files yet easy to trace.
Fd create_temp(const std::string& target, mode_t mode, std::string& temp_path) {
    static std::atomic<unsigned> counter{0};
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    if (slash == 0) dir = "/";
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 64) base.resize(64);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) break;
    }
    return Fd(-1);
}

}  // namespace

ReadStatus read_file(const char* path, std::string& content) {
    content.clear();
    if (path == nullptr) return ReadStatus::Missing;
    // Non-blocking so that a FIFO standing where the file should be cannot hang us.
    Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::Failed;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            content.clear();
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    return ReadStatus::Ok;
}

bool replace_file(const char* path, const std::string& content) {
    if (path == nullptr || *path == '\0') return false;
    std::string target = path;
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) return false;
        target = resolved;
        std::free(resolved);
    }

    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return false;
    // A file nobody may write (0444) stays as it is even for root, whom access()
    // would let through.
    if (exists && (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0))
        return false;

    // A new file gets the usual 0666 less the umask; an existing one keeps its bits,
    // set only once the temporary file is complete.
    std::string temp_path;
    Fd fd = create_temp(target, exists ? 0600 : 0666, temp_path);
    if (fd.get() < 0) return false;

    bool ok = write_all(fd.get(), content);
    if (ok && exists) {
        ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
            // Only a privileged user can hand the file back to its owner; anyone else
            // ends up owning the new file, like any editor that saves by renaming.
            [[maybe_unused]] int kept_owner = ::fchown(fd.get(), st.st_uid, st.st_gid);
        }
    }
    ok = fd.close() && ok;
    if (ok) ok = ::rename(temp_path.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp_path.c_str());
    return ok;
}

}  // namespace config_io
