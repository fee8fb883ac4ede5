// Hard-disk images as the IDE drive opens them: a small geometry file (first line
// "cylinders heads sectors", second line the data file, relative to the geometry
// file's folder) and the data file of exactly cylinders x heads x sectors x 512
// bytes. Creating, describing and checking them is shared by the session options'
// image dialog, the command-line tool zel-img and the drive itself.
#pragma once

#include <cstdint>
#include <string>

struct HddGeometry {
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;

    uint64_t bytes() const { return uint64_t(cylinders) * heads * sectors * 512; }
};

// The CHS limits of ATA-4's IDENTIFY DEVICE words 1, 3 and 6: what the drive can
// report. The options dialog offers the smaller BIOS INT 13h range on top of this.
constexpr uint32_t kHddMaxCylinders = 65535;
constexpr uint32_t kHddMaxHeads = 16;
constexpr uint32_t kHddMaxSectors = 255;

// Empty when the drive can hold `g`; otherwise why not, naming the limits.
std::string hdd_geometry_problem(const HddGeometry& g);

// The two files of an image named `file`: a name ending in ".dsk" is the geometry
// file and its data file is that name without ".dsk"; any other name is the data file
// and its geometry file is the name followed by ".dsk".
struct HddImageFiles {
    std::string geometry;
    std::string data;
};
HddImageFiles hdd_image_files(const std::string& file);

// Reads a geometry file. `data_path` receives the data file, resolved against the
// geometry file's folder. False with `error` naming the file and the fault.
bool read_hdd_geometry(const std::string& geometry_path, HddGeometry* g, std::string* data_path, std::string* error);

// Creates the geometry file and its zero-filled data file for `file` (see
// hdd_image_files). The data file's space is reserved on the host disk at once, so a
// full disk is reported now rather than when the guest first writes. Both files are
// written under temporary names and renamed into place only when complete: on any
// failure nothing new is left behind. Unless `overwrite`, an existing geometry or data
// file is refused and left alone. False with `error` saying which file and why.
bool create_hdd_image(const std::string& file, const HddGeometry& g, bool overwrite, HddImageFiles* made,
                      std::string* error);

// Whether the data file named by a geometry file exists, is a regular file and holds
// exactly the bytes the geometry needs; `report` says what was found either way.
bool check_hdd_image(const std::string& geometry_path, std::string* report);
