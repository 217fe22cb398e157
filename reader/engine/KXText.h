#pragma once
// Text channels: their values are character codes, one character per raw
// value (its low byte), never scaled. A single-value text lies in "SVDATA2" at
// the position "SVINFO" gives, which also gives its length in bytes.

#include <cstdint>

#include "KXDataLoadEngine.h"

namespace kxd {

class CTextReader {
public:
    explicit CTextReader(const CDataLoadEngine& engine) : engine_(engine), setup_(engine.Setup()) {}

    int64_t TextValuesCount(const CKXChannel& channel) const;
    // Characters and time stamps of the samples position .. position + count - 1.
    void ReadTextValues(const CKXChannel& channel, int64_t position, int32_t count, char* text, double* times) const;
    // The stored text, cut to size - 1 bytes and terminated; nothing for a
    // size below 1 or without "SVINFO". Throws kxError for a channel stored
    // in streams of its own.
    void ReadTextSingleValue(const CKXChannel& channel, char* buffer, int64_t size) const;
    // A header entry's value: the text of a text channel, else the first
    // single value as "%f" (at most min(size, 255) - 1 characters).
    void SingleValueText(const CKXChannel& channel, char* buffer, int32_t size) const;

private:
    const CDataLoadEngine& engine_;
    const CKXXMLHelper& setup_;
};

}  // namespace kxd
