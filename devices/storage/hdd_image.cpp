/*
 * Builds, reads and verifies the two-file hard-disk image: a text file holding the geometry and
 * the name of a raw data file. hdd_image_files maps one user-given name to both paths.
 * read_hdd_geometry parses the text file and resolves the data path, and check_hdd_image builds on
 * it to compare the data file's size with the geometry. create_hdd_image validates with
 * hdd_geometry_problem, fills both files under temporary names through TempFile, then renames the
 * data file first and the geometry file second. Every failure comes back as text in the caller's
 * string, with errno decoded by strerror.
 */
#include "devices/storage/hdd_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

// A bare name such as "disk" has an empty parent path; "." keeps the temporary file in the working
// folder instead of producing "/.disk.XXXXXX" at the root.
std::string folder_of(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Repeats write() until every byte is out, since one call may write fewer. An interrupted call
// (EINTR) is retried, while any other error or a zero-byte write returns false with the rest
// unwritten.
bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A file created under a temporary name beside its final place, removed again unless
// it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& final_path) {
        // The hidden name sits in the target's own folder so the later rename stays on one file
        // system. For "img/disk" the template is "img/.disk.XXXXXX", and mkostemp replaces the six
        // X's in m_path in place.
        m_path = folder_of(final_path) + "/." + name_of(final_path) + ".XXXXXX";
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        // On failure the errno is kept for open_errno(), and the path is cleared so the destructor
        // unlinks nothing.
        if (m_fd < 0) {
            m_errno = errno;
            m_path.clear();
            return;
        }
        // mkostemp gives 0600; an image gets what any new file would (0666 less umask).
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, 0666 & ~mask);
    }
    // Anything not yet placed (path still set) is removed, so an early return in create_hdd_image
    // leaves no stray temporary file behind.
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    int open_errno() const { return m_errno; }
    // Flushes to the host disk and closes; false (errno set) when that fails.
    bool finish() {
        const bool synced = ::fsync(m_fd) == 0;
        // fsync's errno is captured before close can overwrite it, so a caller reporting errno
        // sees the first failure.
        const int saved = errno;
        const bool closed = ::close(m_fd) == 0;
        // m_fd becomes -1 whatever close returned, so the destructor never closes the descriptor a
        // second time.
        m_fd = -1;
        if (!synced) errno = saved;
        return synced && closed;
    }
    // Renames the finished file to `target`; without `overwrite` an existing target is
    // refused (EEXIST) even if it appeared after the first check.
    bool place(const std::string& target, bool overwrite) {
        int r;
        if (overwrite) {
            r = ::rename(m_path.c_str(), target.c_str());
        } else {
            r = ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            // The link fallback is taken only when renameat2 itself is unsupported (EINVAL or
            // ENOSYS); an EEXIST from renameat2 goes straight back to the caller.
            if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
                r = ::link(m_path.c_str(), target.c_str());
                // Once linked, the temporary name is dropped so only the target name remains.
                if (r == 0) ::unlink(m_path.c_str());
            }
        }
        // A cleared path marks the file as placed, so the destructor no longer unlinks it.
        if (r == 0) m_path.clear();
        return r == 0;
    }

private:
    std::string m_path;
    int m_fd = -1;
    int m_errno = 0;
};

// lstat rather than stat: a symbolic link counts as existing even when it points nowhere, so
// without overwrite it is refused like any other file.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Each count must be at least 1 and at most its limit. For example, 1024/16/63 passes, while
// 1024/17/63 yields "geometry 1024/17/63 outside 1-65535 cylinders, 1-16 heads, 1-255 sectors".
std::string hdd_geometry_problem(const HddGeometry& g) {
    if (g.cylinders < 1 || g.cylinders > kHddMaxCylinders || g.heads < 1 || g.heads > kHddMaxHeads ||
        g.sectors < 1 || g.sectors > kHddMaxSectors) {
        return "geometry " + std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
               std::to_string(g.sectors) + " outside 1-" + std::to_string(kHddMaxCylinders) + " cylinders, 1-" +
               std::to_string(kHddMaxHeads) + " heads, 1-" + std::to_string(kHddMaxSectors) + " sectors";
    }
    return {};
}

// The suffix test looks at the file name only and needs something before ".dsk". "disk.dsk" gives
// geometry "disk.dsk" and data "disk"; "disk.img" gives "disk.img.dsk" and "disk.img". A bare
// ".dsk" counts as a data file with geometry ".dsk.dsk".
HddImageFiles hdd_image_files(const std::string& file) {
    static const std::string ext = ".dsk";
    const std::string name = name_of(file);
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        return {file, file.substr(0, file.size() - ext.size())};
    return {file + ext, file};
}

bool read_hdd_geometry(const std::string& geometry_path, HddGeometry* g, std::string* data_path, std::string* error) {
    const std::string what = "geometry file " + in_quotes(geometry_path) + ": ";
    struct stat st {};
    // stat comes first so a folder or device is refused with a clear reason before ifstream tries
    // to open it.
    if (::stat(geometry_path.c_str(), &st) != 0) {
        *error = what + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = what + "not a regular file";
        return false;
    }
    std::ifstream info(geometry_path);
    if (!info) {
        *error = what + strerror(errno);
        return false;
    }
    std::string line;
    std::getline(info, line);
    unsigned long c = 0, h = 0, s = 0;
    char tail = 0;
    // Exactly three numbers must match, since a fourth non-blank item fills tail and makes the
    // count 4. Any '-' is refused because %lu accepts a sign and negates the value rather than
    // failing.
    if (sscanf(line.c_str(), "%lu %lu %lu %c", &c, &h, &s, &tail) != 3 || line.find('-') != std::string::npos) {
        *error = what + "the first line is not \"cylinders heads sectors\"";
        return false;
    }
    HddGeometry read;
    // Clamping before narrowing keeps a value above 32 bits out of range instead of wrapping into
    // it. For example, 4294967297 cylinders become UINT32_MAX and fail the check rather than
    // becoming 1.
    read.cylinders = static_cast<uint32_t>(std::min<unsigned long>(c, UINT32_MAX));
    read.heads = static_cast<uint32_t>(std::min<unsigned long>(h, UINT32_MAX));
    read.sectors = static_cast<uint32_t>(std::min<unsigned long>(s, UINT32_MAX));
    const std::string bad = hdd_geometry_problem(read);
    if (!bad.empty()) {
        *error = what + bad;
        return false;
    }
    std::string data;
    std::getline(info, data);
    while (!data.empty() && (data.back() == '\r' || data.back() == ' ' || data.back() == '\t')) data.pop_back();
    if (data.empty()) {
        *error = what + "the second line does not name the data file";
        return false;
    }
    // The outputs are written only after every check has passed, so a failed read leaves the
    // caller's values untouched.
    std::filesystem::path p(data);
    // A relative name is joined to the geometry file's folder: "img/disk.dsk" naming "disk" gives
    // "img/disk". With no folder in geometry_path, the name stays relative to the working folder.
    if (p.is_relative()) p = std::filesystem::path(geometry_path).parent_path() / p;
    *g = read;
    *data_path = p.string();
    return true;
}

bool create_hdd_image(const std::string& file, const HddGeometry& g, bool overwrite, HddImageFiles* made,
                      std::string* error) {
    const std::string bad = hdd_geometry_problem(g);
    if (!bad.empty()) {
        *error = bad;
        return false;
    }
    if (file.empty()) {
        *error = "no image file named";
        return false;
    }
    const HddImageFiles f = hdd_image_files(file);
    // The early check gives a clear message before any work is done; place() repeats the refusal
    // atomically for a file that appears meanwhile.
    if (!overwrite) {
        for (const std::string* p : {&f.geometry, &f.data}) {
            if (exists(*p)) {
                *error = in_quotes(*p) + " already exists (overwrite it with --force)";
                return false;
            }
        }
    }
    // Returns false so each failure path can be a single return fail(...).
    auto fail = [&](const std::string& path, int err) {
        *error = "cannot create " + in_quotes(path) + ": " + strerror(err);
        return false;
    };

    TempFile data(f.data);
    if (data.fd() < 0) return fail(f.data, data.open_errno());
    // Reserving the blocks (rather than a sparse file) makes a full disk show now; the
    // reserved blocks read as zeros.
    const int err = ::posix_fallocate(data.fd(), 0, static_cast<off_t>(g.bytes()));
    // posix_fallocate returns the error number instead of setting errno, so err is passed on
    // directly. For 1024/16/63, g.bytes() is 528482304 bytes.
    if (err != 0) return fail(f.data, err);
    // The data file is synced and closed before the geometry file is even created.
    if (!data.finish()) return fail(f.data, errno);

    TempFile geometry(f.geometry);
    if (geometry.fd() < 0) return fail(f.geometry, geometry.open_errno());
    // Both files lie in one folder, so the bare name keeps the pair movable.
    const std::string text = std::to_string(g.cylinders) + " " + std::to_string(g.heads) + " " +
                             std::to_string(g.sectors) + "\n" + name_of(f.data) + "\n";
    // For 1024/16/63 and data file "img/disk", the text is "1024 16 63\ndisk\n", the format
    // read_hdd_geometry parses.
    if (!write_all(geometry.fd(), text.data(), text.size())) return fail(f.geometry, errno);
    if (!geometry.finish()) return fail(f.geometry, errno);

    // The geometry file goes last: a pair is never visible with only its description.
    if (!data.place(f.data, overwrite)) {
        // errno is copied at once, before any further call can overwrite it.
        const int err = errno;
        if (err == EEXIST) {
            *error = in_quotes(f.data) + " already exists (overwrite it with --force)";
            return false;
        }
        return fail(f.data, err);
    }
    if (!geometry.place(f.geometry, overwrite)) {
        // If the geometry file cannot be placed, the data file just renamed into place is unlinked
        // so no half pair remains. errno is saved first because unlink may change it.
        const int err = errno;
        ::unlink(f.data.c_str());
        if (err == EEXIST) {
            *error = in_quotes(f.geometry) + " already exists (overwrite it with --force)";
            return false;
        }
        return fail(f.geometry, err);
    }
    // Syncing the folder makes the two renames themselves durable; a failure to open or sync it is
    // not reported.
    const int dir = ::open(folder_of(f.geometry).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    if (made) *made = f;
    return true;
}

// Errors from read_hdd_geometry land in report unchanged; the size check needs both the parsed
// geometry and the resolved data path.
bool check_hdd_image(const std::string& geometry_path, std::string* report) {
    HddGeometry g;
    std::string data;
    if (!read_hdd_geometry(geometry_path, &g, &data, report)) return false;
    struct stat st {};
    if (::stat(data.c_str(), &st) != 0) {
        *report = "data file " + in_quotes(data) + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *report = "data file " + in_quotes(data) + ": not a regular file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const std::string chs =
        std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" + std::to_string(g.sectors);
    // For example, 980/5/17 needs 980 x 5 x 17 x 512 = 42649600 bytes, so a 42600000-byte file is
    // reported as too short.
    if (size != g.bytes()) {
        *report = "data file " + in_quotes(data) + " holds " + std::to_string(size) + " bytes, but the geometry " + chs +
                  " in " + in_quotes(geometry_path) + " needs " + std::to_string(g.bytes()) +
                  (size < g.bytes() ? " (image too short)" : " (image larger than the geometry)");
        return false;
    }
    *report = "data file " + in_quotes(data) + " matches the geometry " + chs + " (" + std::to_string(size) + " bytes)";
    return true;
}
