// kxdinfo's check of a big recording against reading the same file as cat
// does, each in a process of its own so peak memory is the check's alone.
//
//   kxd_bench_info write FILE MB [PAGE [ordered|scattered [CHANNELS [double]]]]
//                          a recording of about MB megabytes (CHANNELS int16
//                          channels, default 8, or float64 ones) in pages of
//                          PAGE bytes (default 4096), scattered over the file
//                          unless "ordered"
//   kxd_bench_info tochars FILE SAMPLES CHANNELS
//                          writes the CSV lines such a recording gives with
//                          std::to_chars and nothing else, the limit of an export
//   kxd_bench_info read FILE       read(2) in 1 MiB pieces, as cat does
//   kxd_bench_info check FILE      kxdinfo's inspection and check
// Each of read and check prints seconds, MB/s and the process's peak RSS.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DataWriter.h"
#include "Inspect.h"

namespace {

void Print(const char* what, double seconds, int64_t bytes) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-6s %8.3f s  %8.0f MB/s  peak RSS %6.1f MiB\n", what, seconds, double(bytes) / 1e6 / seconds,
                double(usage.ru_maxrss) / 1024.0);
}

int64_t FileSize(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return int64_t(size);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if (mode == "write" && argc >= 4 && argc <= 8) {
        const int channels = argc >= 7 ? std::max(1, std::atoi(argv[6])) : 8;
        // int16 channels, or float64 ones.
        const bool doubles = argc == 8 && std::string(argv[7]) == "double";
        const int32_t dataType = doubles ? 7 : 2;
        const int64_t samples = std::atoll(argv[3]) * 1000000 / ((doubles ? 8 : 2) * channels);
        kxdtest::DataRecording rec;
        rec.intervals = {{0, samples}};
        rec.ibLevels = 1;
        rec.pageDataSize = argc >= 5 ? std::atoi(argv[4]) : 4096;
        rec.shufflePages = !(argc >= 6 && std::string(argv[5]) == "ordered");
        for (int c = 0; c < channels; ++c) {
            kxdtest::DataChannel ch;
            ch.key = "1;" + std::to_string(c);
            ch.element = kxdtest::ChannelElement("OutputChannel", ch.key, "Channel " + std::to_string(c));
            ch.dataType = dataType;
            const auto raw = [c](int64_t s) { return double((s * 7 + c) % 30000); };
            ch.raw = [raw, dataType](int64_t s) { return kxdtest::Encode(dataType, raw(s)); };
            // True block statistics, as a recorder stores them.
            ch.reduced = kxdtest::SyncStatistics(rec, raw);
            rec.channels.push_back(ch);
        }
        kxdtest::WriteFile(argv[2], kxdtest::BuildDataRecording(rec).bytes);
        return 0;
    }
    if (mode == "read") {
        const int fd = ::open(argv[2], O_RDONLY);
        std::vector<char> buffer(1 << 20);
        int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
        ::close(fd);
        Print("read", seconds(), total);
        return 0;
    }
    if (mode == "check") {
        const kxdinfo::Report report = kxdinfo::Inspect(argv[2]);
        Print("check", seconds(), FileSize(argv[2]));
        return report.ExitStatus();
    }
    if (mode == "tochars" && argc == 5) {
        const int64_t samples = std::atoll(argv[3]);
        const int channels = std::atoi(argv[4]);
        std::FILE* out = std::fopen(argv[2], "wb");
        std::vector<char> buffer(1 << 20);
        size_t used = 0;
        for (int64_t s = 0; s < samples; ++s) {
            if (used > buffer.size() - 512) {
                std::fwrite(buffer.data(), 1, used, out);
                used = 0;
            }
            char* p = buffer.data() + used;
            char* end = buffer.data() + buffer.size();
            p = std::to_chars(p, end, double(s) / 1000.0, std::chars_format::fixed, 4).ptr;
            *p++ = '\t';
            for (int c = 0; c < channels; ++c) {
                p = std::to_chars(p, end, double((s * 7 + c) % 30000) * 10.0 / 65536.0, std::chars_format::fixed, 6).ptr;
                *p++ = '\t';
            }
            *p++ = '\r';
            *p++ = '\n';
            used = size_t(p - buffer.data());
        }
        std::fwrite(buffer.data(), 1, used, out);
        std::fclose(out);
        Print("tochars", seconds(), 0);
        return 0;
    }
    std::fprintf(stderr, "usage: kxd_bench_info write FILE MB [PAGE [ordered [CHANNELS [double]]]] | read FILE | check FILE | "
                         "tochars FILE SAMPLES CHANNELS\n");
    return 64;
}
