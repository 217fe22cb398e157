// The preview of a channel as the window computes it when the channel is
// selected: time per channel for a plot of WIDTH columns.
//
//   kxd_bench_preview FILE [WIDTH]     (write FILE with kxd_bench_info write)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChannelList.h"
#include "KXReaderBinding.h"
#include "Preview.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kxd_bench_preview FILE [WIDTH]\n");
        return 2;
    }
    const int width = argc > 2 ? std::atoi(argv[2]) : 800;
    KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library();
    TKXFileInfo info{};
    const auto start = std::chrono::steady_clock::now();
    if (reader.Init() != 0 || reader.Open(KXDataReaderLib::WideFileName(argv[1]), info) != 0) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    const std::vector<TKXChannel> records = kxconv::ReadChannelRecords(reader);
    const double opened = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("open and channel list: %.1f ms\n", opened * 1e3);
    for (const TKXChannel& record : records) {
        const auto t0 = std::chrono::steady_clock::now();
        const kxconv::TPreview preview = kxconv::ComputePreview(reader, record, width);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-12s %6.1f ms  %zu columns from %s\n", record.lpName, seconds * 1e3, preview.points.size(),
                    preview.fromBlocks ? "block statistics" : "samples");
    }
    reader.Close();
    reader.DeInit();
    return 0;
}
