// The TR-909 machine state: the parameter tree "DO909" with the editor's
// scale, the model, the plugged cables, the unit's serial number and the 8 KB
// of sequencer RAM in Base64, as the framework's binary XML block.
//
// Saving and loading run on the message thread. A block is checked whole
// before anything changes: one that is not in the binary XML form, whose XML
// the host's checking door refuses (invalid UTF-8, nested too deeply, a
// document type or processing instruction), whose root is not "DO909",
// or whose RAM is not exactly 8192 bytes of Base64 is refused and leaves the
// machine as it was. Values are made usable on the way in: parameter values
// are clamped to their ranges (a non-finite or non-numeric one takes the
// parameter's default), "scale" to the editor's limits (non-finite: 1), and a
// serial number that is not a number counts as the default one.
#include "PluginProcessor.h"

#include "host/Checked.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const juce::Identifier kTreeType ("DO909");
const juce::Identifier kScale ("scale");
const juce::Identifier kModel ("model");
const juce::Identifier kCables ("cables");
const juce::Identifier kSerial ("serial");
const juce::Identifier kRam ("ram");
const juce::Identifier kParam ("PARAM");
const juce::Identifier kId ("id");
const juce::Identifier kValue ("value");

constexpr juce::uint32 kXmlMagic = 0x21324356;

const char* const kVoiceNames[10] { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };

// A value read from the tree as a finite number: a number, or a text that is
// one number and nothing else. False otherwise.
bool numberOf (const juce::var& v, double& out)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        out = (double) v;
    else if (v.isString())
    {
        const auto text = v.toString().trim();
        if (text.isEmpty())
            return false;
        const auto utf8 = text.toStdString();
        char* end = nullptr;
        out = std::strtod (utf8.c_str(), &end);
        if (end != utf8.c_str() + utf8.size())
            return false;
    }
    else
        return false;
    return std::isfinite (out);
}

// The XML of a binary XML block, or null: the block must be longer than 8
// bytes and start with the magic number; the text is the stored length, but no
// more than the bytes that follow the header.
std::unique_ptr<juce::XmlElement> xmlOf (const void* data, int size)
{
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != kXmlMagic)
        return nullptr;
    const auto stored = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = (size_t) juce::jmin ((juce::uint64) stored, (juce::uint64) size - 8);
    if (length == 0)
        return nullptr;
    return zorva::checked::parseXml (static_cast<const char*> (data) + 8, length);
}

} // namespace

//==============================================================================
void DO909Processor::getStateInformation (juce::MemoryBlock& dest)
{
    auto tree = parameters.copyState();

    // The framework keeps its PARAM children in the order of their ids: the
    // block lists them in the order of the parameters, anything else after.
    for (int i = getParameters().size(); --i >= 0;)
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (getParameters()[i]);
        const auto child = ranged != nullptr ? tree.getChildWithProperty (kId, ranged->getParameterID()) : juce::ValueTree();
        if (child.isValid())
            tree.moveChild (tree.indexOf (child), 0, nullptr);
    }

    // The RAM is copied under the lock the CPU runs under, never while it runs.
    std::array<uint8_t, do909::Machine::kRamSize> ram;
    {
        const juce::ScopedLock sl (getCallbackLock());
        ram = machine.ram;
    }

    juce::StringArray plugged;
    for (size_t v = 0; v < cables.size(); ++v)
        if (cables[v].load())
            plugged.add (kVoiceNames[v]);

    tree.setProperty (kModel, model, nullptr);
    tree.setProperty (kCables, plugged.joinIntoString (","), nullptr);
    tree.setProperty (kSerial, serial, nullptr);
    tree.setProperty (kRam, juce::Base64::toBase64 (ram.data(), ram.size()), nullptr);

    dest.reset();
    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, dest);
}

void DO909Processor::setStateInformation (const void* data, int size)
{
    stateLoaded = false;

    const auto xml = xmlOf (data, size);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kTreeType.toString()))
        return;

    // The tree keeps its own type whatever the case of the stored root.
    juce::ValueTree tree (kTreeType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // Everything is checked before anything changes.
    const auto ramText = tree.getProperty (kRam).toString();
    juce::MemoryOutputStream decoded;
    if (ramText.isNotEmpty()
        && (! juce::Base64::convertFromBase64 (decoded, ramText) || decoded.getDataSize() != (size_t) do909::Machine::kRamSize))
        return;
    const bool loadRam = ramText.isNotEmpty();

    std::array<bool, 10> plugs {};
    const auto pieces = juce::StringArray::fromTokens (tree.getProperty (kCables).toString(), ",", {});
    for (size_t v = 0; v < plugs.size(); ++v)
        plugs[v] = pieces.contains (kVoiceNames[v]);

    double number = 0;
    int newSerial = do909::kLatestSerial;
    if (numberOf (tree.getProperty (kSerial), number))
        newSerial = (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, number);

    if (tree.hasProperty (kScale))
    {
        double scale = 1.0;
        if (! numberOf (tree.getProperty (kScale), scale))
            scale = 1.0;
        tree.setProperty (kScale, juce::jlimit (kMinScale, kMaxScale, scale), nullptr);
    }

    for (auto child : tree)
    {
        if (! child.hasType (kParam))
            continue;
        auto* parameter = parameters.getParameter (child.getProperty (kId).toString());
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        double value = 0;
        if (! numberOf (child.getProperty (kValue), value))
            value = range.convertFrom0to1 (parameter->getDefaultValue());
        child.setProperty (kValue, juce::jlimit ((double) range.start, (double) range.end, value), nullptr);
    }

    for (const auto& id : { kRam, kModel, kCables, kSerial })
        tree.removeProperty (id, nullptr);

    // From here on the block loads.
    for (size_t v = 0; v < plugs.size(); ++v)
        cables[v] = plugs[v];
    if (juce::jmax (newSerial, do909::kOldestSerial) != serial)
        setSerial (newSerial);
    parameters.replaceState (tree);

    const bool wasOff = ! powered.load();
    if (loadRam || wasOff)
    {
        const LongWork work (*this);
        if (loadRam)
            machine.setRam (static_cast<const uint8_t*> (decoded.getData()), (std::ptrdiff_t) decoded.getDataSize());
        warmStart();
        if (wasOff)
            powerRequest = true;
        powered = true;
    }
    stateLoaded = true;
}
