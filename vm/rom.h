// Bringing host files into the machine: ROM images copied once into a device's ROM
// array, and image files mapped read/write so guest changes persist.
#pragma once

#include <cstdint>
#include <string>

// Copies the image at `path` into the region [rom, rom + size). With size 0 the file
// lands at the region's start with its own length and must fit `capacity` bytes;
// otherwise it is right-aligned so its last byte is the region's last byte. Returns 1
// when the image was read, 0 otherwise (after a panic naming the problem).
int loadROM(const char* path, uint8_t* rom, int32_t size, uint32_t capacity);

// Maps `length` bytes of the file at `path` shared and writable. A missing or empty
// file is created with `length` zero bytes; an existing one must be a regular file of
// exactly `length` bytes, otherwise it is refused before anything opens it for writing
// (so it stays byte for byte as it was). `size_out`, when given, receives the file's
// size before mapping. Null on any failure, with the reason in `error` when given. The
// caller flushes with flush_rw_file_projection and releases with
// release_rw_file_projection.
uint8_t* get_rw_file_projection(const char* path, uint32_t length, uint32_t* size_out, std::string* error = nullptr);
void flush_rw_file_projection(uint8_t* view, uint32_t length);
void release_rw_file_projection(uint8_t* view, uint32_t length);
