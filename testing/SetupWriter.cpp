/*
 * Builds the setup XML as a tree of elements held by value, then turns it into text in one
 * recursive pass. Texts and attribute values stay raw in the tree and are escaped once, during
 * that pass. Children come out in the order they were added, so the order of the calls in
 * SetupDocument is the order in the document.
 */
#include "SetupWriter.h"

#include <cstdio>

namespace kxdtest {

namespace {

// Character references ("&#...") pass through, so a test can write one.
std::string Escape(const std::string& raw) {
    // Only the two characters "&#" are checked: "&#65;" stays as it is, while "&lt;" becomes
    // "&amp;lt;". An ampersand at the very end is escaped too.
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        switch (c) {
        case '&': out += i + 1 < raw.size() && raw[i + 1] == '#' ? "&" : "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void Write(const Xml& e, std::string& out, int depth) {
    out.append(size_t(depth) * 2, ' ');
    out += "<" + e.name;
    for (const auto& [key, value] : e.attributes) out += " " + key + "=\"" + Escape(value) + "\"";
    // An empty value therefore gives "<Unit/>", not an opening and a closing tag.
    if (e.children.empty() && e.text.empty()) {
        out += "/>\n";
        return;
    }
    out += ">";
    out += Escape(e.text);
    // Without children the end tag follows the text directly, so no line break or indentation gets
    // into a value.
    if (!e.children.empty()) {
        out += "\n";
        for (const Xml& child : e.children) Write(child, out, depth + 1);
        out.append(size_t(depth) * 2, ' ');
    }
    out += "</" + e.name + ">\n";
}

}  // namespace

Xml& Xml::Value(const std::string& childName, double value) {
    // 17 significant digits let a reader get back the same double; 0.1 is written as
    // 0.10000000000000001.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return Value(childName, std::string(text));
}

Xml& Xml::Value(const std::string& childName, int64_t value) { return Value(childName, std::to_string(value)); }

std::string Xml::ToString() const {
    std::string out;
    Write(*this, out, 0);
    return out;
}

Xml StoredChannel(const std::string& key, int64_t asyncSamples) {
    Xml c("Channel");
    c.Attr("Index", key);
    if (asyncSamples != 0) c.Value("AsyncSamples", asyncSamples);
    return c;
}

Xml ChannelElement(const std::string& tag, const std::string& key, const std::string& name) {
    return Xml(tag).Value("Index", key).Value("Used", true).Value("Name", name);
}

Xml Device(const std::string& type) { return Xml("Device").Attr("Type", type); }

Xml LinearAxis(int size, double start, double step, int prec, const std::string& name, const std::string& unit) {
    return Xml("Axis").Value("Size", size).Value("Name", name).Value("Unit", unit).Value("AxisType", 2)
        .Value("Start", start).Value("Step", step).Value("Prec", prec);
}

Xml ValuesAxis(int axisType, int size, const std::string& values, int prec, const std::string& name) {
    // Type 0 alone writes its values as strings; every other type uses FloatValues.
    return Xml("Axis").Value("Size", size).Value("Name", name).Value("AxisType", axisType)
        .Value(axisType == 0 ? "StringValues" : "FloatValues", values).Value("Prec", prec);
}

std::string SetupDocument(const SetupSpec& spec) {
    Xml devices("Devices");
    for (const auto& [key, value] : spec.settings) devices.Value(key, value);
    if (spec.onlineInfo) devices.Add(*spec.onlineInfo);
    for (const Xml& d : spec.devices) devices.Add(d);
    Xml stored("StoredChannels");
    for (const Xml& c : spec.storedChannels) stored.Add(c);
    Xml setup("KarvexSetup");
    setup.Add(devices).Add(stored);
    // Tests whether a mode is set, not its value, so mode 0 is still written.
    if (spec.dataStoreMode) setup.Add(Xml("Storing").Add(Xml("Trigger").Value("DataStoreMode", *spec.dataStoreMode)));
    Xml system("System");
    system.Add(setup);
    if (!spec.variables.empty()) {
        // Shares its element name with the list in KarvexSetup; only the path through
        // ProjectSetup/Variables tells them apart.
        Xml variables("StoredChannels");
        for (const Xml& v : spec.variables) variables.Add(v);
        system.Add(Xml("ProjectSetup").Add(Xml("Variables").Add(variables)));
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Xml("KarvexDocument").Add(system).ToString();
}

}  // namespace kxdtest
