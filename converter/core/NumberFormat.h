#pragma once
// Number formatting with the program-wide decimal separator: the converter
// writes numbers in ASCII with a chosen separator and no thousands separators,
// whatever the process locale.

#include <string>

namespace kxconv {

struct TFormatSettings {
    char DecimalSeparator = '.';
};

// The program-wide settings (chosen at an export, used by all later formatting).
TFormatSettings& FormatSettings();

// The most characters FormatFixedTo writes.
constexpr size_t kLongestNumber = 340;

// Writes "%.<decimals>f" of value (decimals 0 to 9) with the given decimal
// separator at out, which must have room for kLongestNumber characters;
// returns the end.
// The bytes are those printf gives in the C locale: the exact binary value
// rounded half to even.
char* FormatFixedTo(char* out, double value, int decimals, char separator);

inline void AppendFixed(std::string& out, double value, int decimals, char separator) {
    char buffer[kLongestNumber];
    out.append(buffer, FormatFixedTo(buffer, value, decimals, separator));
}

inline std::string FormatFixed(double value, int decimals) {
    std::string out;
    AppendFixed(out, value, decimals, FormatSettings().DecimalSeparator);
    return out;
}

}  // namespace kxconv
