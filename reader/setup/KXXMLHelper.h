#pragma once
// The setup model: the recording's description built from its setup document.
//
// Paths from the root element (names compared exactly):
//   System/KarvexSetup                 the device tree
//   System/KarvexSetup/Devices         system settings
//   System/KarvexSetup/StoredChannels  the stored channels, one "Channel" each
//   System/KarvexSetup/Storing/Trigger storing trigger settings
//   System/ProjectSetup/Variables      variable channels

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "KXDataReaderLib.h"
#include "../container/KXStream.h"
#include "../xml/KXXmlDocument.h"
#include "KXChannel.h"
#include "KXKeyIndex.h"

namespace kxd {

class CKXXMLHelper {
public:
    CKXXMLHelper() = default;
    virtual ~CKXXMLHelper() { ClearSetup(); }
    CKXXMLHelper(const CKXXMLHelper&) = delete;
    CKXXMLHelper& operator=(const CKXXMLHelper&) = delete;

    // True when the document parsed and the model was built; false when the
    // document cannot be used (the model stays empty). Throws the statuses of
    // an inconsistent setup.
    // The stream holds at most sizeBound bytes (the size of its file).
    bool LoadSetup(CStream& stream, int64_t sizeBound = 0);
    // Builds the model from an already parsed document.
    void ReadSystem(const CXmlDocument& document);
    void ReadChannels();
    void ClearSetup();

    // The channel counted n (from 0) among the channels whose key equals the
    // canonical form of key; null when there are not that many.
    CKXChannel* FindChannelByKey(const std::string& key, size_t n) const;
    CKXChannel* ReadChannel(const CXmlElement* element, CKXChannel* channel);

    std::unique_ptr<CXmlDocument> Document;
    int32_t MathOffline = 0;
    bool PluginsSeen = false;
    double SampleRate = 1000.0;
    double StartStoreTime = 0.0;
    int32_t BlockSize = 100;
    int32_t StartingIBLevel = 0;
    int32_t IBRate = 20;
    std::array<int32_t, kLevels> LevelFactors{100, 20, 20, 20, 20, 20};
    std::unique_ptr<COnlineInfo> OnlineInfo;
    int32_t DataStoreMode = 0;
    std::vector<std::unique_ptr<CKXChannel>> Channels;

    // Channel indexes of the channel list (listed, not header entries), in
    // order; kept with the channels so list positions are found directly.
    const std::vector<int32_t>& ChannelList() const { return channelList_; }
    const std::vector<int32_t>& HeaderEntries() const { return headerEntries_; }
    const std::vector<int32_t>& TextChannels() const { return textChannels_; }
    // The records of the channel list, in list order, as KXGetChannelList
    // writes them; and the first list position of each record name.
    const std::vector<TKXChannel>& ChannelRecords() const { return channelRecords_; }
    int32_t FirstListPositionOfName(const std::string& name) const;

private:
    void WalkDevices(const CXmlElement* setup);
    void ReadPort(const CXmlElement* port);
    void ReadCANDevice(const CXmlElement* device);
    void ReadSlots(const CXmlElement* element);
    void ReadVariables(const CXmlElement* variables);
    void FinalizeChannel(CKXChannel& channel) const;
    void LinkStorageChannels();
    void BuildLists();

    CKeyIndex byKey_;  // channel indexes by canonical key
    // By list position: whether the channel is the first of its key. Channel
    // elements mostly come in the order of the stored list, so the lookup
    // tries the channel after the last one it found before the table.
    std::vector<bool> firstOfKey_;
    mutable size_t keyGuess_ = 0;
    struct {
        const CXmlElement* parent = nullptr;
        double scale = 1.0;
        double offset = 0.0;
    } amplifier_;
    std::vector<int32_t> channelList_;
    std::vector<int32_t> headerEntries_;
    std::vector<int32_t> textChannels_;
    std::vector<TKXChannel> channelRecords_;
    mutable CKeyIndex byName_;  // list positions by record name, made by the first lookup
};

void FillChannelRecord(const CKXChannel& channel, TKXChannel& record);

bool IsHeaderEntry(const CKXChannel& channel);

// Text of one axis value, NUL-terminated, at most size - 1 characters.
void AxisValueText(const CArrayInfo& axis, int32_t valueIndex, int32_t size, char* destination);

}  // namespace kxd
