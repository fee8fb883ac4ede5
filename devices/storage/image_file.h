// A host file that holds a guest medium (floppy, hard-disk data file, CD image, or a
// host CD-ROM drive): opened with checks that give the operator a reason when the
// medium cannot be used, read and written in whole sectors at sector-aligned offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CImageFile {
public:
    CImageFile() = default;
    ~CImageFile() { close(); }
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Opens a regular image file, for writing when the host allows it (otherwise
    // read-only, and writes are refused). False with `error` naming the file and the
    // reason; the object stays closed then.
    bool open(const std::string& path, std::string* error);
    // Opens a host CD-ROM drive (a block device such as /dev/sr0) read-only and checks
    // that a medium is loaded.
    bool open_cdrom_drive(const std::string& path, std::string* error);
    // Flushes written data to the host disk and closes.
    void close();

    bool is_open() const { return m_fd >= 0; }
    bool read_only() const { return m_read_only; }
    bool written() const { return m_written; }
    uint64_t size() const { return m_size; }
    const std::string& path() const { return m_path; }

    // Reads `len` bytes at `offset`; what the file does not deliver reads as zeros
    // and the result is false.
    bool read(uint64_t offset, void* buffer, size_t len);
    // One pwrite per call: a sector handed over whole is either written or not, even
    // if the process is killed (the kernel completes a started write to the page cache
    // before the signal takes effect). False when refused or short.
    bool write(uint64_t offset, const void* buffer, size_t len);

private:
    int m_fd = -1;
    bool m_read_only = false;
    bool m_written = false;
    bool m_drive = false;  // a host CD-ROM drive, its door locked
    uint64_t m_size = 0;
    std::string m_path;
};

class IVDbgManager;

// Tells the operator that a configured medium cannot be used (logged, and shown by the
// host as a warning); the session goes on with the drive empty or not ready.
void report_medium_problem(IVDbgManager* dbg, const char* drive, const std::string& reason);
