#pragma once
// Raw stored bytes to numbers: data types, bit fields, scaling. Knows nothing
// of streams; the sample readers hand it the bytes they read.
//
// Data type codes and their raw values (little-endian):
//   0, 1 int8   2, 3 int16   4 int32   5 single   6 int64   7 double   8 uint32
//   9, 10 and 11 (text) and unknown codes decode to 0.

#include <cstddef>
#include <cstdint>

#include "../setup/KXChannel.h"

namespace kxd {

// Truncation towards zero that is defined for every double (NaN gives 0,
// values beyond the range its ends).
int64_t TruncateToInt64(double x);
int32_t TruncateToInt32(double x);

// The raw value by a data type code; available bytes past the end of the
// buffer count as zero.
double DecodeRaw(int32_t dataType, const uint8_t* bytes, size_t available);
// A CAN signal's bit field as a value; bytes outside the buffer count as zero.
double ExtractBitField(const CKXChannel& channel, const uint8_t* bytes, size_t available);
// Scaled value of the channel at position in buffer; advances position by
// the storage width.
double DecodeValue(const CKXChannel& channel, const uint8_t* buffer, size_t size, size_t& position);
// m consecutive raw values of a type code 0..8 from p, which holds m × width
// bytes, scaled into out: one loop per type, no decision per value.
void DecodeRun(int32_t dataType, const uint8_t* p, int64_t m, const CLinearScale& scale, double* out);
// Bit bitNo (0 beyond the value's 64) of m values of an integer data type
// stride bytes apart, scaled: a digital line read from its port. False, and
// nothing written, for a data type it leaves to DecodeValue (no integer, or
// 64 bits wide).
bool DecodeBitRun(int32_t dataType, const uint8_t* p, int64_t m, size_t stride, int32_t bitNo, const CLinearScale& scale,
                  double* out);

// The channel whose storage holds the samples: the storage channel of a
// derived channel, else the channel itself.
const CKXChannel& Storage(const CKXChannel& channel);

}  // namespace kxd
