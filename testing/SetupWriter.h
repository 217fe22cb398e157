#pragma once
// Writes setup documents: the XML that describes a recording.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxdtest {

// An element of a document being written; texts and attribute values are
// escaped when written.
struct Xml {
    explicit Xml(std::string elementName) : name(std::move(elementName)) {}

    Xml& Attr(const std::string& key, const std::string& value) {
        attributes.emplace_back(key, value);
        return *this;
    }
    Xml& Text(const std::string& value) {
        text = value;
        return *this;
    }
    Xml& Add(Xml child) {
        children.push_back(std::move(child));
        return *this;
    }
    // A child element holding one value.
    Xml& Value(const std::string& childName, const std::string& value) { return Add(Xml(childName).Text(value)); }
    Xml& Value(const std::string& childName, double value);
    Xml& Value(const std::string& childName, int64_t value);
    Xml& Value(const std::string& childName, int value) { return Value(childName, int64_t(value)); }
    Xml& Value(const std::string& childName, bool value) { return Value(childName, std::string(value ? "True" : "False")); }
    Xml& Value(const std::string& childName, const char* value) { return Value(childName, std::string(value)); }

    std::string ToString() const;

    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Xml> children;
};

// Stored-channel entry: <Channel Index="key"> with AsyncSamples when nonzero.
Xml StoredChannel(const std::string& key, int64_t asyncSamples = 0);
// A channel element of the device tree that is used and stored.
Xml ChannelElement(const std::string& tag, const std::string& key, const std::string& name);
// <Device Type="type">.
Xml Device(const std::string& type);
// An axis of an array channel; AxisType 2 (start and step) unless values are given.
Xml LinearAxis(int size, double start, double step, int prec, const std::string& name = "", const std::string& unit = "");
Xml ValuesAxis(int axisType, int size, const std::string& values, int prec, const std::string& name = "");

struct SetupSpec {
    // Children of System/KarvexSetup/Devices that hold settings, in order.
    std::vector<std::pair<std::string, std::string>> settings{{"SampleRate", "1000"}, {"BlockSize", "100"}};
    std::optional<Xml> onlineInfo;  // System/KarvexSetup/Devices/OnlineInfo
    std::optional<int> dataStoreMode;  // System/KarvexSetup/Storing/Trigger/DataStoreMode
    std::vector<Xml> storedChannels;  // children of StoredChannels
    std::vector<Xml> devices;         // the device tree, inside Devices after the settings
    std::vector<Xml> variables;       // children of ProjectSetup/Variables/StoredChannels
};

std::string SetupDocument(const SetupSpec& spec);

}  // namespace kxdtest
