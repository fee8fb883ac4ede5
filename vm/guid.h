// 16-byte identifiers of the virtual debuggers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// The fields follow the groups of the text form: Data1 the first eight digits, Data2 and Data3 the
// next two groups, and Data4 the last two groups in byte order. For example, A734-5E8ACF7D5B2B
// becomes Data4 = A7 34 5E 8A CF 7D 5B 2B.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// Compares the fields one by one instead of the whole struct, so padding bytes never affect the
// result. Data4 is compared as eight raw bytes.
inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// Standard 8-4-4-4-12 text form, upper-case hexadecimal, without braces.
std::string guid_to_string(const GUID& id);

// {6EB7E569-1D67-4FDE-A734-5E8ACF7D5B2B}
inline constexpr GUID IDVD_CpuVirtualDebugger = {
    0x6EB7E569, 0x1D67, 0x4FDE, {0xA7, 0x34, 0x5E, 0x8A, 0xCF, 0x7D, 0x5B, 0x2B}};
// {12CA0782-3CEC-4792-B0DA-F632718CA47F}
inline constexpr GUID IDVD_CmosVirtualDebugger = {
    0x12CA0782, 0x3CEC, 0x4792, {0xB0, 0xDA, 0xF6, 0x32, 0x71, 0x8C, 0xA4, 0x7F}};
// {7A4E1EB3-B922-4DCA-8466-4FDD1DAFA4F0}
inline constexpr GUID IDVD_FloppyVirtualDebugger = {
    0x7A4E1EB3, 0xB922, 0x4DCA, {0x84, 0x66, 0x4F, 0xDD, 0x1D, 0xAF, 0xA4, 0xF0}};
// {B50A0D24-8B43-413B-998D-96762E26A4A0}
inline constexpr GUID IDVD_IdeVirtualDebugger = {
    0xB50A0D24, 0x8B43, 0x413B, {0x99, 0x8D, 0x96, 0x76, 0x2E, 0x26, 0xA4, 0xA0}};
// {62B6EC5B-0BC8-4A0C-84D3-F5AA28149E53}
inline constexpr GUID IDVD_VgaVirtualDebugger = {
    0x62B6EC5B, 0x0BC8, 0x4A0C, {0x84, 0xD3, 0xF5, 0xAA, 0x28, 0x14, 0x9E, 0x53}};
