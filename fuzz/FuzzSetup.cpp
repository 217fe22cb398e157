// A setup document from anywhere: the parser, then the model built from its
// tree and every answer the channel and array queries give on it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MemoryStream.h"
#include "setup/KXChannelQueries.h"
#include "setup/KXXMLHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxd::CKXXMLHelper model;
    kxdtest::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        model.LoadSetup(stream);
    } catch (const kxd::CKXFailure&) {
        // An inconsistent setup is a status; what the model reached is still queried.
    }
    const int32_t listed = kxd::ChannelListCount(model);
    std::vector<TKXChannel> list(size_t(std::max(listed, 0)) + 1);
    kxd::GetChannelList(model, list.data());
    char name[120], unit[40], description[220], value[64];
    int32_t index = 0, color = 0, arraySize = 0;
    for (int32_t p = 0; p < std::min(listed, 64); ++p)
        kxd::GetChannelListItem(model, p, &index, name, unit, description, &color, &arraySize, 100);
    for (int32_t c = 0; c < int32_t(std::min<size_t>(model.Channels.size(), 256)); ++c) {
        double scale = 0, offset = 0;
        kxd::GetChannelFactors(model, c, &scale, &offset);
        const int32_t axes = kxd::ArrayInfoCount(model, c);
        if (axes <= 0 || axes > 16) continue;
        std::vector<TKXArrayInfo> info(static_cast<size_t>(axes));
        kxd::GetArrayInfoList(model, c, info.data());
        for (int32_t a = 0; a < axes; ++a)
            for (int32_t v : {0, info[size_t(a)].dwSize - 1}) kxd::GetArrayIndexValue(model, c, a, v, value, sizeof value);
    }
    return 0;
}
