/*
 * Turns the setup document of a recording into the channel model and answers lookups by key and by
 * name. LoadSetup reads the stream whole, parses it and runs ReadSystem, then ReadChannels, which
 * needs the block size and starting level read before it. Channels are made first from the stored
 * list, with little more than a key, and filled afterwards from the device tree and the variables,
 * matched by key. Only then are they finalized, laid out, linked to the channels that store their
 * bits and sorted into lists. The model's index lists hold positions in Channels, so the order of
 * that vector must not change once it is built.
 */
#include "KXXMLHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "../common/KXRaise.h"
#include "KXKeys.h"
#include "KXSetupValues.h"
#include "KXStreamLayout.h"

namespace kxd {

namespace {

// 1,048,576 bytes, so a text of 1,500,000 bytes takes two reads, the second of 451,424.
constexpr int32_t kReadChunk = 1 << 20;

// The whole stream from position 0. Read in chunks, so that a stream whose
// entry claims more bytes than its pages hold costs only what it delivers;
// room for the claimed size is made at once where the file can hold that
// much, so a large setup is not copied at every growth of the string.
std::string ReadWholeStream(CStream& stream, int64_t sizeBound) {
    const int64_t position = stream.Seek(0, 1);
    const int64_t size = stream.Seek(0, 2);
    stream.Seek(position, 0);
    // Only the low 32 bits of the size count: 4,294,967,306 becomes 10. The loop below then stops
    // at that length.
    const uint32_t length = uint32_t(uint64_t(size));  // as a 32-bit length
    stream.Seek(0, 0);
    std::string text;
    // Without a bound (0, the default) nothing is reserved and the string grows chunk by chunk.
    // With one, the smaller of claim and bound is reserved.
    if (sizeBound > 0) text.reserve(size_t(std::min<uint64_t>(length, uint64_t(sizeBound))));
    while (text.size() < length) {
        const size_t done = text.size();
        const int32_t chunk = int32_t(std::min<uint64_t>(kReadChunk, length - done));
        text.resize(done + size_t(chunk));
        if (stream.Read(text.data() + done, chunk) != chunk) {
            // After a short read the stream position tells how much text is real. Taking the
            // larger of it and done keeps the chunks that were read in full.
            text.resize(size_t(std::max<int64_t>(int64_t(done), stream.Seek(0, 1))));
            break;
        }
    }
    return text;
}

}  // namespace

// Reads Group and KeyDepth, which FinalizeChannel sets, so the answer holds only for a finalized
// channel.
bool IsHeaderEntry(const CKXChannel& c) {
    return c.Group == kGroupVariables && c.KeyDepth > 2 && c.SingleValue && KeyPart(c.Key, 2) == "1";
}

// Returns false with an empty model for a document that cannot be used, while a document that
// parses but lacks required parts ends in an exception from ReadSystem or ReadChannels.
bool CKXXMLHelper::LoadSetup(CStream& stream, int64_t sizeBound) {
    ClearSetup();
    // A file whose setup cannot be used reports the defaults, not the values
    // of the file opened before it.
    SampleRate = 1000.0;
    StartStoreTime = 0.0;
    BlockSize = 100;
    IBRate = 20;
    LevelFactors = {100, 20, 20, 20, 20, 20};

    Document = std::make_unique<CXmlDocument>();
    // The text is moved into the document, and the names, values and texts of its elements are
    // views into it. They are valid only as long as Document lives.
    Document->LoadFromText(ReadWholeStream(stream, sizeBound));
    // A repaired document is accepted; only an unmatched start tag or a missing root rules it out.
    // Text without any element parses to a null root.
    const bool usable = Document->loadStatus != CXmlDocument::kUnmatched && Document->prolog && Document->root &&
                        Validate(Document->prolog.get()) && Validate(Document->root);
    if (!usable) {
        Document.reset();
        return false;
    }
    ReadSystem(*Document);
    ReadChannels();
    return true;
}

void CKXXMLHelper::ReadSystem(const CXmlDocument& document) {
    const CXmlElement* root = document.root;
    const CXmlElement* devices = FindPath(root, "System\\KarvexSetup\\Devices");
    // Missing settings fall back to defaults, but without the Devices element there is nothing to
    // read them from, so this is an error.
    if (devices == nullptr) Raise(kxError, "setup: no element System\\KarvexSetup\\Devices");
    SampleRate = ReadDouble(devices, "SampleRate", 1000.0);
    StartStoreTime = ReadDouble(devices, "StartStoreTime", 0.0);
    StartingIBLevel = ReadInt(devices, "StartingIBLevel", 0);
    BlockSize = ReadInt(devices, "BlockSize", 100);
    IBRate = ReadInt(devices, "IBRate", 20);
    // One entry from BlockSize and five from IBRate: 100 and 20 give the same array that LoadSetup
    // sets as its default.
    LevelFactors = {BlockSize, IBRate, IBRate, IBRate, IBRate, IBRate};
    if (const CXmlElement* online = FindPath(devices, "OnlineInfo")) {
        // Left null when the setup states no such element, which is how ComputeStreamLayout knows
        // to fill in the totals itself.
        if (!OnlineInfo) OnlineInfo = std::make_unique<COnlineInfo>();
        ReadOnlineInfo(online, *OnlineInfo);
    }
    DataStoreMode = 0;
    // The inner FindPath may return null; the outer one passes null through, so a setup without
    // Storing simply keeps mode 0.
    if (const CXmlElement* trigger = FindPath(FindPath(root, "System\\KarvexSetup\\Storing"), "Trigger"))
        DataStoreMode = ReadInt(trigger, "DataStoreMode", 0);
}

// Runs in two passes over the data: the stored list decides which channels exist and in what
// order, then the device tree and the variables fill them. Nothing after the first loop adds a
// channel.
void CKXXMLHelper::ReadChannels() {
    const CXmlElement* system = FindPath(Document ? Document->root : nullptr, "System");
    const CXmlElement* setup = FindPath(system, "KarvexSetup");
    const CXmlElement* project = FindPath(system, "ProjectSetup");
    const CXmlElement* stored = FindPath(setup, "StoredChannels");
    if (system == nullptr || setup == nullptr || stored == nullptr)
        Raise(kxError, "setup: no element System\\KarvexSetup\\StoredChannels");

    // An upper bound, since children other than Channel are skipped.
    byKey_.Reserve(stored->children().size());
    for (const CXmlElement* c : stored->children()) {
        if (!NameIs(c, "Channel")) continue;
        const CXmlAttribute* index = FindAttribute(c, "Index");
        if (index == nullptr)
            Raise(kxError, "setup: stored channel " + std::to_string(Channels.size()) + " has no attribute Index");
        auto channel = std::make_unique<CKXChannel>();
        channel->ListIndex = int32_t(Channels.size());
        // Stored in canonical form because FindChannelByKey canonicalizes the key it is asked for
        // and compares the two as they are.
        channel->Key = Bounded(CanonicalKey(DecodeXmlText(index->value)), kKeyField);
        channel->AsyncSamples = ReadInt64(c, "AsyncSamples", 0);
        // One entry per channel, added in step with Channels, so that a number found in byKey_ is
        // also an index into Channels and firstOfKey_.
        firstOfKey_.push_back(byKey_.Add(channel->Key));
        Channels.push_back(std::move(channel));
    }

    // The devices come before the variables: ReadVariables takes the first channel of a key that
    // is still unfilled, so it depends on what the walk has already filled.
    WalkDevices(setup);
    if (project != nullptr) ReadVariables(FindPath(project, "Variables"));
    for (auto& channel : Channels) {
        FinalizeChannel(*channel);
        // Must follow FinalizeChannel, which sets this level to 0 for synchronous channels and
        // would wipe the value out.
        if (!channel->Async) channel->StoredFirstAsyncIBLevel = StartingIBLevel;
    }
    // Layout and linking work on finalized channels, because FinalizeChannel can still change
    // DataType, the async level, Group and Derived.
    ComputeStreamLayout(Channels, BlockSize, OnlineInfo);
    LinkStorageChannels();
    // Checked before the lists are built, so no channel that holds only defaults gets into them.
    for (const auto& channel : Channels)
        if (!channel->Filled)
            Raise(kxFileCorrupt, "setup: stored channel " + channel->Key + " has no channel element in the devices or variables");
    BuildLists();
}

// Does not touch SampleRate, StartStoreTime, BlockSize, IBRate and LevelFactors; LoadSetup resets
// those itself.
void CKXXMLHelper::ClearSetup() {
    Channels.clear();
    byKey_.Clear();
    firstOfKey_.clear();
    keyGuess_ = 0;
    // The cache is matched by element address. An element of the next document may lie at the same
    // address, so a leftover entry could supply the old amplifier values.
    amplifier_ = {};
    channelList_.clear();
    headerEntries_.clear();
    textChannels_.clear();
    channelRecords_.clear();
    // FirstListPositionOfName rebuilds this index only when its size differs from the record
    // count. Without clearing, a new setup with equally many records would be searched by the old
    // names.
    byName_.Clear();
    OnlineInfo.reset();
    MathOffline = 0;
    Document.reset();
    DataStoreMode = 0;
    PluginsSeen = false;
    StartingIBLevel = 0;
}

CKXChannel* CKXXMLHelper::FindChannelByKey(const std::string& key, size_t n) const {
    const std::string canonical = CanonicalKey(key);
    // The guess may serve only the first channel of a key. With keys A, B, A, finding B moves the
    // guess to position 2, the second A; firstOfKey_ is false there, so a search for A goes to the
    // table and gives position 0.
    if (n == 0 && keyGuess_ < firstOfKey_.size() && firstOfKey_[keyGuess_] && Channels[keyGuess_]->Key == canonical)
        return Channels[keyGuess_++].get();
    const int32_t index = byKey_.Find(canonical, n);
    if (index < 0) return nullptr;
    // Lookups of later duplicates leave the guess alone. It may end up one past the last channel,
    // which the bounds test above catches.
    if (n == 0) keyGuess_ = size_t(index) + 1;
    return Channels[size_t(index)].get();
}

// With a null channel the element names its own target through Index and must be used and stored.
// With a channel given, the caller has chosen the target and neither flag is looked at. Returns
// null when nothing was filled.
CKXChannel* CKXXMLHelper::ReadChannel(const CXmlElement* e, CKXChannel* channel) {
    // Some forty values are read from the element's children.
    const CChildLookup fields(e);
    if (channel == nullptr) {
        // An element without Used counts as unused, one without Stored as stored.
        const bool used = ReadBool(fields, "Used", false);
        const bool stored = ReadBool(fields, "Stored", true);
        const std::string key = ReadString(fields, "Index", "");
        channel = FindChannelByKey(key, 0);
        // Two stored channels may share a key: the first element fills the first, the next one the
        // second. If there is no second, the element is read over the first.
        if (channel != nullptr && channel->Filled) {
            if (CKXChannel* second = FindChannelByKey(key, 1)) channel = second;
        }
        if (channel == nullptr || !used || !stored) return nullptr;
    }
    CKXChannel& c = *channel;
    c.Name = Bounded(ReadString(fields, "Name", ""), kNameField);
    c.LogicalName = Bounded(ReadString(fields, "LogicalName", ""), kNameField);
    c.Unit = Bounded(ReadString(fields, "Unit", ""), kUnitField);
    c.Description = Bounded(ReadString(fields, "Description", ""), kDescriptionField);
    c.DisplayColor = ReadColor(fields, "DisplayColor");
    c.SRDiv = ReadInt(fields, "SRDiv", 1);
    c.DataType = ReadInt(fields, "DataType", 2);
    c.Scale = ReadDouble(fields, "Scale", 1.0);
    c.Offset = ReadDouble(fields, "Offset", 0.0);
    // Remembers whether the element states the value at all, since a stated 1.0 could not be told
    // from the default.
    c.HasOrigScale = fields.Find("OrigScale") != nullptr;
    if (c.HasOrigScale) c.OrigScale = ReadDouble(fields, "OrigScale", 1.0);
    c.Async = ReadBool(fields, "Async", false);
    c.SingleValue = ReadBool(fields, "SingleValue", false);
    c.Shown = ReadBool(fields, "Shown", true);
    c.DisplayFormat = ReadInt(fields, "DisplayFormat", 0);
    c.StoredFirstAsyncIBLevel = ReadInt(fields, "StoredFirstAsyncIBLevel", 0);
    c.ForceSinglePrecision = ReadBool(fields, "ForceSinglePrecision", false);
    c.SigBitCount = ReadInt(fields, "SigBitCount", 0);
    c.BitCount = ReadInt(fields, "BitCount", 16);
    c.BitsLog = ReadInt(fields, "BitsLog", 99999);
    // 99999 stands for an absent BitsLog, so the value is then derived from Bits.
    if (c.BitsLog == 99999) {
        // Resolution given as a number of steps instead.
        const int64_t bits = ReadInt64(fields, "Bits", 65536);
        // Rounds to the nearest whole power: 65536 gives 16, and 1000 gives log2 of about 9.97, so
        // 10. Zero gives 0, and a negative count keeps its low 32 bits.
        if (bits > 0) c.BitsLog = int32_t(std::log2(double(bits)) + 0.5);
        else c.BitsLog = bits == 0 ? 0 : int32_t(uint32_t(uint64_t(bits)));
    }
    c.BitNo = ReadInt(fields, "BitNo", 0);
    c.StartBit = ReadInt(fields, "StartBit", 0);
    c.BitLength = ReadInt(fields, "BitLength", 15);
    c.CANDataType = ReadInt(fields, "CANDataType", 0);
    c.DataDirection = ReadInt(fields, "DataDirection", 0);
    c.MultiplexType = ReadInt(fields, "MultiplexType", 0);
    c.RealScale = ReadDouble(fields, "RealScale", 1.0);
    c.RealOffset = ReadDouble(fields, "RealOffset", 0.0);
    c.Range = ReadInt(fields, "Range", 0);
    if (e->parent != nullptr) {
        // Channel elements share their parent, which may hold thousands of
        // them: its amplifier values are looked up once, not per channel.
        if (e->parent != amplifier_.parent) {
            amplifier_.parent = e->parent;
            amplifier_.scale = ReadDouble(e->parent, "AmplScale", 1.0);
            amplifier_.offset = ReadDouble(e->parent, "AmplOffset", 0.0);
        }
        c.AmplScale = amplifier_.scale;
        c.AmplOffset = amplifier_.offset;
    }
    c.SecondScale = ReadDouble(fields, "SecondScale", 1.0);
    ReadArrayInfo(fields.Find("ArrayInfo"), c);
    // Takes the Offline value of the Math element being walked at the moment, or 0 outside one.
    c.MathOffline = MathOffline;
    // The position records are created only when the element has them, because ComputeStreamLayout
    // fills just the channels that have neither.
    if (const CXmlElement* offline = fields.Find("OfflineInfo")) {
        if (!c.OfflineInfo) c.OfflineInfo = std::make_unique<CKXOfflineInfo>();
        ReadOfflineInfo(offline, *c.OfflineInfo);
    }
    if (const CXmlElement* online = fields.Find("OnlineInfo")) {
        if (!c.OnlineInfo) c.OnlineInfo = std::make_unique<COnlineInfo>();
        ReadOnlineInfo(online, *c.OnlineInfo);
    }
    // Later steps rely on this mark: duplicates are told apart by it, and ReadChannels rejects a
    // setup that leaves a channel without it.
    c.Filled = true;
    return &c;
}

// The device tree is walked with an explicit stack, since a setup can nest
// elements deeper than any call stack allows. Children are taken in document
// order, depth first, as a recursive walk would.
void CKXXMLHelper::WalkDevices(const CXmlElement* setup) {
    // A Walk frame sorts children by name and type. A Remote frame looks for OutputChannel at any
    // depth below it and ignores everything else.
    enum class Kind { Walk, Remote };
    struct Frame {
        Kind kind;
        const CXmlElement* element;
        size_t next = 0;
        bool videoDone = false;
        bool endsMath = false;  // leaving it ends a Math element's walk
    };
    std::vector<Frame> stack{{Kind::Walk, setup}};
    while (!stack.empty()) {
        // A push may move the stack's storage and leave f dangling, so next is advanced before any
        // push and f is not used after one.
        Frame& f = stack.back();
        if (f.next >= f.element->children().size()) {
            if (f.endsMath) MathOffline = 0;
            stack.pop_back();
            continue;
        }
        const CXmlElement* e = f.element;
        const CXmlElement* c = e->children()[f.next++];
        if (f.kind == Kind::Remote) {
            if (NameIs(c, "OutputChannel")) {
                // FinalizeChannel puts a marked channel into the remote group whatever its key
                // says.
                if (CKXChannel* channel = ReadChannel(c, nullptr)) channel->Remote = true;
            } else {
                stack.push_back({Kind::Remote, c});
            }
            continue;
        }
        if (NameIs(c, "OutputChannel")) {
            ReadChannel(c, nullptr);
        } else if (NameIs(c, "Port") && FindAttribute(c, "Index") && FindAttribute(c, "DICount")) {
            // A Port lacking either attribute does not come here; it is walked like any other
            // element.
            ReadPort(c);
        } else if (const CXmlAttribute* type = NameIs(c, "Device") ? FindAttribute(c, "Type") : nullptr) {
            const std::string t = DecodeXmlText(type->value);
            if (t == "CAN") {
                ReadCANDevice(c);
            } else if (t == "Video" && !f.videoDone) {
                // The slots of the second Video device of the parent are the
                // ones read, when there is a second.
                const CXmlElement* chosen = c;
                int seen = 0;
                for (const CXmlElement* d : e->children()) {
                    const CXmlAttribute* dt = NameIsNoCase(d, "Device") ? FindAttribute(d, "Type") : nullptr;
                    // The count rises only when the type matches, and it starts at the parent's
                    // first child, so the device being visited is included.
                    if (dt != nullptr && DecodeXmlText(dt->value) == "Video" && ++seen == 2) {
                        chosen = d;
                        break;
                    }
                }
                ReadSlots(chosen);
                // Kept per parent. Further Video devices of the same parent fall to the last
                // branch below and are walked as ordinary elements.
                f.videoDone = true;
            } else if (t == "Import") {
                ReadSlots(c);
            } else if (t == "Remote") {
                stack.push_back({Kind::Remote, c});
            } else if (t == "MathOld") {
                // Every direct child is offered as a channel, whatever its element name;
                // ReadChannel drops those without a matching key.
                for (const CXmlElement* k : c->children()) ReadChannel(k, nullptr);
            } else {
                // From the first such device on, elements named Plugins are passed over for the
                // rest of the walk.
                if (t == "Plugins") PluginsSeen = true;
                stack.push_back({Kind::Walk, c});
            }
        } else if (NameIs(c, "Math") && NameIs(e, "Math")) {
            // Applies to a Math element directly inside another one. The value holds for its whole
            // subtree, until the frame marked endsMath is popped.
            MathOffline = ReadInt(c, "Offline", 0);
            Frame math{Kind::Walk, c};
            math.endsMath = true;
            stack.push_back(math);
        } else if (!(PluginsSeen && NameIs(c, "Plugins"))) {
            stack.push_back({Kind::Walk, c});
        }
    }
}

// Expects both attributes to be present, which WalkDevices has tested.
void CKXXMLHelper::ReadPort(const CXmlElement* port) {
    // Attribute values as written: references are not decoded here.
    const std::string index(FindAttribute(port, "Index")->value);
    const std::string_view count = FindAttribute(port, "DICount")->value;
    CKXChannel* channel = FindChannelByKey("DI;" + index, 0);
    if (channel == nullptr) return;
    ReadChannel(port, channel);
    const int64_t bits = ParseInt64(count);
    // Set after ReadChannel, which writes its own DataType. A count of 8 gives 1, 9 to 16 give 2,
    // and 17 or more give 4.
    channel->DataType = bits > 16 ? 4 : bits > 8 ? 2 : 1;
}

void CKXXMLHelper::ReadCANDevice(const CXmlElement* device) {
    for (const CXmlElement* port : device->children()) {
        if (!NameIs(port, "Port")) continue;
        for (const CXmlElement* message : port->children()) {
            if (!NameIs(message, "Message")) continue;
            CKXChannel* m = ReadChannel(message, nullptr);
            // A message that is unused or not stored takes its signals with it.
            if (m == nullptr) continue;
            m->Async = true;
            for (const CXmlElement* output : message->children()) {
                if (!NameIs(output, "OutputChannel")) continue;
                const CXmlElement* idElement = FindChildNoCase(output, "UniqueId");
                // The last part of the signal's key: "6" without a UniqueId element, empty when
                // that element has no text, otherwise its first text.
                std::string uid = "6";
                if (idElement != nullptr) uid = idElement->texts().empty() ? "" : GetText(idElement->texts().front(), false);
                if (CKXChannel* signal = FindChannelByKey(m->Key + ";" + uid, 0)) {
                    ReadChannel(output, signal);
                    // ReadChannel has just set Async from the element, false by default, so the
                    // flag is forced afterwards, as for the message above.
                    signal->Async = true;
                }
            }
        }
    }
}

void CKXXMLHelper::ReadSlots(const CXmlElement* element) {
    for (const CXmlElement* slot : element->children())
        if (NameIs(slot, "Slot")) ReadChannel(slot, nullptr);
}

void CKXXMLHelper::ReadVariables(const CXmlElement* variables) {
    const CXmlElement* stored = variables != nullptr ? FindPath(variables, "StoredChannels") : nullptr;
    if (stored == nullptr) return;
    for (const CXmlElement* c : stored->children()) {
        if (!NameIs(c, "VariableChannel")) continue;
        const std::string index = ReadString(c, "Index", "");
        CKXChannel* channel = nullptr;
        // Tries the channels of this key in turn until one is unfilled. With two of them, the
        // first element takes n = 0 and the second n = 1; a third runs out and raises the error.
        for (size_t n = 0;; ++n) {
            channel = FindChannelByKey(index, n);
            if (channel == nullptr)
                Raise(kxFileCorrupt, "setup: variable channel " + index + " is not among the stored channels (or is there twice)");
            if (!channel->Filled) break;
        }
        ReadChannel(c, channel);
        // For a variable a missing SingleValue means true, while ReadChannel has just applied
        // false, so it is read again.
        channel->SingleValue = ReadBool(c, "SingleValue", true);
    }
}

// Derives the fields that depend on several read values. The general rules come first and the
// switch then overrides them by group, so the order matters.
void CKXXMLHelper::FinalizeChannel(CKXChannel& c) const {
    c.KeyDepth = KeyDepth(c.Key);
    c.Group = c.Remote ? kGroupRemote : GroupNumber(c.Key);
    c.NoReducedData = (c.DataType == kTextDataType || AxisProduct(c) > 1) && !c.ItemChannels;
    // Text channels and those with display format 5 go to IsText instead, so a shown channel
    // starts out in one of the two and a hidden one in neither.
    c.Listed = c.DataType != kTextDataType && c.DisplayFormat != 5 && c.Shown;
    c.IsText = (c.DataType == kTextDataType || c.DisplayFormat == 5) && c.Shown;
    if (!c.Async) c.StoredFirstAsyncIBLevel = 0;
    switch (c.Group) {
    case kGroupMath:
    case kGroupVideo:
        c.Listed = c.Listed && c.MathOffline != 1;
        break;
    case kGroupVariables:
        c.BitCount = 0;
        break;
    case kGroupCAN:
        // Messages (fewer than 5 key levels) store the bytes; signals are cut
        // out of them.
        c.Listed = c.KeyDepth >= 5;
        // A signal with MultiplexType 2 is listed but not derived: it keeps its own DataType and
        // gets no storage channel.
        c.Derived = c.KeyDepth >= 5 && c.MultiplexType != 2;
        c.NoReducedData = c.KeyDepth < 5;
        if (c.KeyDepth < 5) {
            c.DataType = 6;
        } else {
            if (c.MultiplexType != 2) c.DataType = c.CANDataType;
            ComputeCANLayout(c);
        }
        break;
    case kGroupAI:
        if (c.DataType == 5) {
            c.AIScale = c.Scale;
            c.AIOffset = c.Offset;
        } else {
            // With a RangeValue of 5, AmplScale 2 and Scale 0.5 this is 10 / 5 * 2 * 0.5 = 2. An
            // Offset of 3 and AmplOffset of 1 then give 3 - 1 * 0.5 = 2.5.
            c.AIScale = (10.0 / RangeValue(c)) * c.AmplScale * c.Scale;
            c.AIOffset = c.Offset - c.AmplOffset * c.Scale;
        }
        break;
    case kGroupDI:
        // Replaces the general result, so Shown has no say here: the deeper keys are bits and are
        // listed, the shorter ones are the ports that store them.
        c.Listed = c.KeyDepth >= 4;
        c.Derived = c.KeyDepth >= 4;
        break;
    case kGroupCNT:
        c.CntScale = c.SecondScale * c.Scale;
        c.CntOffset = c.Offset;
        break;
    default:
        break;
    }
}

void CKXXMLHelper::LinkStorageChannels() {
    // The last storing channel of each port and of each CAN message, found in
    // one pass so that linking costs no more than the list is long.
    std::map<std::string, CKXChannel*> ports;
    // Keyed by the same key parts that the second loop looks up; the two sides must be changed
    // together.
    std::map<std::pair<std::string, std::string>, CKXChannel*> messages;
    for (const auto& s : Channels) {
        if (s->Derived) continue;
        if (s->Group == kGroupDI) ports[KeyPart(s->Key, 2)] = s.get();
        else if (s->Group == kGroupCAN && s->KeyDepth < 5) messages[{KeyPart(s->Key, 2), KeyPart(s->Key, 3)}] = s.get();
    }
    for (const auto& c : Channels) {
        if (!c->Derived) continue;
        if (c->Group == kGroupDI) {
            const auto found = ports.find(KeyPart(c->Key, 2));
            if (found == ports.end()) Raise(kxFileCorrupt, "setup: bit channel " + c->Key + " has no digital port to take its bits from");
            // A plain pointer to a channel owned by Channels, valid until ClearSetup.
            c->StorageChannel = found->second;
        } else if (c->Group == kGroupCAN) {
            const auto found = messages.find({KeyPart(c->Key, 2), KeyPart(c->Key, 3)});
            if (found == messages.end()) Raise(kxFileCorrupt, "setup: CAN signal " + c->Key + " has no message to take its bits from");
            c->StorageChannel = found->second;
        }
    }
}

void CKXXMLHelper::BuildLists() {
    for (const auto& c : Channels) {
        const bool header = IsHeaderEntry(*c);
        if (c->Listed && !header) channelList_.push_back(c->ListIndex);
        // Header entries may be text or not, and they are kept out of both other lists.
        if ((c->Listed || c->IsText) && header) headerEntries_.push_back(c->ListIndex);
        if (c->IsText && !header) textChannels_.push_back(c->ListIndex);
    }
    // Each record is filled where it is hot and copied once, instead of
    // zeroing the whole array before filling it.
    channelRecords_.reserve(channelList_.size());
    // Records follow channelList_ one for one, so a list position is valid in both.
    for (const int32_t index : channelList_) {
        TKXChannel record;
        FillChannelRecord(*Channels[size_t(index)], record);
        channelRecords_.push_back(record);
    }
}

// The names are indexed at the first lookup: an open that only lists the
// channels and reads them never pays for it.
int32_t CKXXMLHelper::FirstListPositionOfName(const std::string& name) const {
    // Equal sizes mean the index is already built. It is filled from a const method, so first
    // lookups from several threads need a lock around them.
    if (byName_.Size() != channelRecords_.size()) {
        byName_.Clear();
        byName_.Reserve(channelRecords_.size());
        // Added in list order, so that the number found is the list position. The length is
        // bounded because a name that fills its field may have no terminating zero.
        for (const TKXChannel& record : channelRecords_)
            byName_.Add(std::string_view(record.lpName, strnlen(record.lpName, sizeof record.lpName)));
    }
    return byName_.Find(name);
}

}  // namespace kxd
