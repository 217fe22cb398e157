// Parsing a large setup document: 10,000 channel elements, about 10 MB.

#include <benchmark/benchmark.h>

#include <string>

#include "xml/KXXmlDocument.h"

namespace {

// Builds the document as one string, with elements nested as Setup, System, KarvexSetup and
// Devices. The escaped ampersand and angle brackets in names and descriptions make the parser
// decode entities, and the comment in each channel makes it skip one.
std::string ChannelSetup(int channels) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Setup><System><KarvexSetup><Devices>\n";
    for (int i = 0; i < channels; ++i) {
        const std::string n = std::to_string(i);
        text += "<Channel Type=\"AI\">\n  <Index>1;" + n + "</Index>\n  <Name>Channel &amp; " + n +
                "</Name>\n  <Unit>mV</Unit>\n  <Description>A description of channel " + n +
                " with &lt;markup&gt; in it</Description>\n  <Used>True</Used>\n  <Stored>True</Stored>\n"
                "  <DataType>2</DataType>\n  <Scale>0.000152587890625</Scale>\n  <Offset>-5</Offset>\n"
                "  <DisplayColor>#FF8000</DisplayColor>\n  <!-- generated -->\n  <ArrayInfo><ItemChannels>False</ItemChannels></ArrayInfo>\n";
        // Padding to about 1 KB per channel, as real channel elements carry many settings.
        for (int k = 0; k < 14; ++k) text += "  <Setting" + std::to_string(k) + " Kind=\"x\">value " + n + "</Setting" + std::to_string(k) + ">\n";
        text += "</Channel>\n";
    }
    return text + "</Devices></KarvexSetup></System></Setup>\n";
}

void BM_ParseTenThousandChannelSetup(benchmark::State& state) {
    // The text is made once before the loop, so only the parsing is timed.
    const std::string text = ChannelSetup(10000);
    for (auto _ : state) {
        // A new document for each iteration means that building the tree and freeing it are both
        // part of the measured time.
        kxd::CXmlDocument doc;
        doc.LoadFromText(text.c_str());
        benchmark::DoNotOptimize(doc.root);
    }
    // Reported as bytes per second, which stays comparable when the number of channels or the
    // padding changes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_ParseTenThousandChannelSetup)->Unit(benchmark::kMillisecond);

}  // namespace
