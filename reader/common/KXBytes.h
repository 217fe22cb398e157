#pragma once
// Little-endian decoding of file bytes. Data files are little-endian two's
// complement whatever the host is, so values are assembled byte by byte
// instead of casting a struct onto a buffer.

#include <cstdint>
#include <cstring>

namespace kxd {

inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

inline uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t LoadU64(const uint8_t* p) { return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32); }

inline int32_t LoadI32(const uint8_t* p) { return int32_t(LoadU32(p)); }
inline int64_t LoadI64(const uint8_t* p) { return int64_t(LoadU64(p)); }

// IEEE single and double from their little-endian bit patterns.
inline float LoadF32(const uint8_t* p) {
    const uint32_t bits = LoadU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline double LoadF64(const uint8_t* p) {
    const uint64_t bits = LoadU64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A float made of 32 bits that are not in a buffer (a CAN field).
inline float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace kxd
