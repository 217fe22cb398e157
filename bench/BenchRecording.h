#pragma once
// The recording the sample and export benchmarks read: 8 int16 channels of
// 2,000,000 samples each (BlockSize 100), raw value (s * 7 + c) % 30000.

#include <filesystem>
#include <string>

#include "DataWriter.h"

namespace kxdbench {

constexpr int64_t kSamples = 2000000;
constexpr int kChannels = 8;

// Writes the recording once per process; keyGroup is the group part of the
// channels' keys ("1" for analogue inputs), scale their Scale; shuffled
// scatters the pages over the file (the hardest case), else each stream's
// pages follow each other as a recorder appends them.
inline std::string Int16Recording(const std::string& fileName, const std::string& keyGroup, double scale,
                                  bool shuffled = true) {
    kxdtest::DataRecording rec;
    rec.shufflePages = shuffled;
    rec.intervals = {{0, kSamples}};
    rec.ibLevels = 1;
    for (int c = 0; c < kChannels; ++c) {
        kxdtest::DataChannel ch;
        ch.key = keyGroup + ";" + std::to_string(c);
        ch.element = kxdtest::ChannelElement("OutputChannel", ch.key, "Channel " + std::to_string(c)).Value("Scale", scale);
        ch.dataType = 2;
        ch.raw = [c](int64_t s) { return kxdtest::Encode(2, double((s * 7 + c) % 30000)); };
        rec.channels.push_back(ch);
    }
    const std::string path = (std::filesystem::temp_directory_path() / fileName).string();
    kxdtest::WriteFile(path, kxdtest::BuildDataRecording(rec).bytes);
    return path;
}

}  // namespace kxdbench
