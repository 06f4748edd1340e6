// The checks of outside XML and JSON texts: UTF-8, expat for XML, our own
// scanner for JSON.
#include "host/Checked.h"

#include <expat.h>

#include <cstring>

namespace zorva::checked {

//==============================================================================
bool isUtf8 (const void* data, size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*> (data);
    const auto* end = p + size;

    while (p < end)
    {
        const unsigned c = *p++;

        if (c < 0x80)
            continue;

        int more = 0;
        unsigned low = 0x80, high = 0xbf;   // the allowed range of the first continuation byte

        // Lead bytes 0x80 to 0xc1 and 0xf5 to 0xff match no branch and are refused: a stray
        // continuation byte, an overlong two-byte form, or a value past the Unicode range. The
        // narrowed ranges do the same for longer forms: e0 9f bf fails because 0x9f is below the
        // 0xa0 that 0xe0 demands, as U+07FF fits in two bytes.
        if (c >= 0xc2 && c <= 0xdf)       more = 1;
        else if (c == 0xe0)               { more = 2; low = 0xa0; }
        else if (c == 0xed)               { more = 2; high = 0x9f; }   // no surrogates
        else if (c >= 0xe1 && c <= 0xef)  more = 2;
        else if (c == 0xf0)               { more = 3; low = 0x90; }
        else if (c == 0xf4)               { more = 3; high = 0x8f; }   // nothing above U+10FFFF
        else if (c >= 0xf1 && c <= 0xf3)  more = 3;
        else                              return false;

        // The length test has to come first: it keeps *p from being read at the end, and it covers
        // the whole sequence, so the loop below needs no bounds check of its own.
        if (end - p < more || *p < low || *p > high)
            return false;

        ++p;

        for (int i = 1; i < more; ++i, ++p)
            if ((*p & 0xc0) != 0x80)
                return false;
    }

    return true;
}

bool isUtf8 (const char* text) noexcept
{
    // Null is refused, while an empty string passes because the loop has nothing to reject.
    return text != nullptr && isUtf8 (text, std::strlen (text));
}

//==============================================================================
namespace {

// State of one expat run, handed to the static callbacks as user data. The callbacks build
// nothing; they only count depth and turn unwanted constructs into a refusal.
struct XmlScan
{
    XML_Parser parser = nullptr;
    int depth = 0;
    juce::String problem;

    // Keeps the first reason only, since expat may still deliver some callbacks after a stop.
    // XML_FALSE makes the stop final, so XML_Parse returns an error status.
    void refuse (const char* why)
    {
        if (problem.isEmpty())
            problem = why;

        XML_StopParser (parser, XML_FALSE);
    }

    static XmlScan& of (void* data) { return *static_cast<XmlScan*> (data); }

    static void XMLCALL start (void* data, const XML_Char*, const XML_Char**)
    {
        auto& scan = of (data);

        // Counts open elements, not all elements: the root is 1, its child 2, and siblings share a
        // level because end() steps back. The message spells out the limit, so it has to change
        // together with kMaxXmlDepth.
        if (++scan.depth > kMaxXmlDepth)
            scan.refuse ("nested deeper than 256 elements");
    }

    static void XMLCALL end (void* data, const XML_Char*) { --of (data).depth; }

    // The XML declaration at the top of a document is not reported here by expat, so an ordinary
    // header passes.
    static void XMLCALL instruction (void* data, const XML_Char*, const XML_Char*)
    {
        of (data).refuse ("a processing instruction");
    }

    // Fires at the opening of the declaration, so parsing stops before an internal subset can
    // define anything.
    static void XMLCALL doctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (data).refuse ("a document type declaration");
    }

    static void XMLCALL entity (void* data, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (data).refuse ("an entity declaration");
    }

    static void XMLCALL skipped (void* data, const XML_Char*, int)
    {
        of (data).refuse ("an unknown entity");
    }
};

} // namespace

// Returns an empty string when the document passes, otherwise the reason it was refused. The cheap
// checks run before a parser is created, so their early returns have nothing to free.
juce::String xmlProblem (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return "empty";

    if (! isUtf8 (data, size))
        return "not valid UTF-8";

    // XML_Parse takes its length as an int; a larger size would be cut by the cast below.
    if (size > (size_t) std::numeric_limits<int>::max())
        return "too large";

    XmlScan scan;
    // The document's own encoding declaration is overridden: UTF-8 only.
    scan.parser = XML_ParserCreate ("UTF-8");

    if (scan.parser == nullptr)
        return "out of memory";

    // Must be set before parsing: each callback casts this pointer back to XmlScan, and refuse()
    // needs scan.parser, filled in above.
    XML_SetUserData (scan.parser, &scan);
    XML_SetElementHandler (scan.parser, XmlScan::start, XmlScan::end);
    XML_SetProcessingInstructionHandler (scan.parser, XmlScan::instruction);
    XML_SetStartDoctypeDeclHandler (scan.parser, XmlScan::doctype);
    XML_SetEntityDeclHandler (scan.parser, XmlScan::entity);
    XML_SetSkippedEntityHandler (scan.parser, XmlScan::skipped);
    XML_SetParamEntityParsing (scan.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole document goes in as one final chunk, so an element left open at the end is
    // reported as an error.
    const auto status = XML_Parse (scan.parser, static_cast<const char*> (data), (int) size, XML_TRUE);

    // A refusal also gives an error status, so its own reason takes precedence over expat's
    // message. The error code and line number are read from the parser and must be fetched before
    // it is freed.
    if (scan.problem.isEmpty() && status != XML_STATUS_OK)
        scan.problem = "not well-formed XML (" + juce::String (XML_ErrorString (XML_GetErrorCode (scan.parser)))
                       + " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (scan.parser)) + ")";

    XML_ParserFree (scan.parser);
    return scan.problem;
}

// Reads the text twice: expat decides whether it is acceptable, then JUCE builds the tree. Null
// means refused by either one. The int cast holds because xmlProblem has already turned away
// larger sizes.
std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size)
{
    if (xmlProblem (data, size).isNotEmpty())
        return {};

    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes)
{
    return parseXml (bytes.getData(), bytes.getSize());
}

//==============================================================================
namespace {

// A recursive-descent check of RFC 8259's grammar; the depth bounds the recursion.
class JsonScan
{
public:
    JsonScan (const unsigned char* start, size_t size) : p (start), end (start + size) {}

    juce::String check (bool wantObject)
    {
        space();

        // Peeks without consuming, so value() still sees the brace. An array such as [1] gets this
        // message instead of passing as valid JSON.
        if (wantObject && (p == end || *p != '{'))
            return "not a JSON object";

        if (! value (0))
            return problem.isNotEmpty() ? problem : juce::String ("not JSON");

        space();
        return p == end ? juce::String() : juce::String ("text after the JSON value");
    }

private:
    // Always returns false, so a caller can record the reason and leave in one statement. The
    // first reason is the one kept.
    bool fail (const char* why)
    {
        if (problem.isEmpty())
            problem = why;

        return false;
    }

    void space()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // Checks only the word itself. In "truex" it stops after "true", and the caller refuses the
    // leftover x as neither a separator, a closing bracket nor the end.
    bool literal (const char* word)
    {
        const auto n = std::strlen (word);

        if ((size_t) (end - p) < n || std::memcmp (p, word, n) != 0)
            return fail ("not JSON");

        p += n;
        return true;
    }

    static bool digit (unsigned char c) { return c >= '0' && c <= '9'; }

    bool number()
    {
        if (p < end && *p == '-')
            ++p;

        // Set after the sign, so the minus is not counted as a digit: -120.5 has three integer
        // digits.
        const auto* first = p;

        // A leading zero stands alone. For 012 the scan stops after the 0, and the caller refuses
        // the remaining 12.
        if (p < end && *p == '0')
            ++p;
        else
            while (p < end && digit (*p))
                ++p;

        // Catches a lone minus, and also any character that starts no JSON value, because value()
        // sends everything it does not recognise here.
        if (p == first)
            return fail ("not JSON");

        if (p - first > kMaxJsonIntegerDigits)
            return fail ("a number with too many digits");

        if (p < end && *p == '.')
        {
            ++p;

            if (p == end || ! digit (*p))
                return fail ("not JSON");

            while (p < end && digit (*p))
                ++p;
        }

        if (p < end && (*p == 'e' || *p == 'E'))
        {
            ++p;

            if (p < end && (*p == '+' || *p == '-'))
                ++p;

            if (p == end || ! digit (*p))
                return fail ("not JSON");

            // Counted without the sign but with leading zeros: 1e+007 has three exponent digits.
            const auto* exponent = p;

            while (p < end && digit (*p))
                ++p;

            if (p - exponent > kMaxJsonExponentDigits)
                return fail ("a number with too many exponent digits");
        }

        return true;
    }

    // Expects p on the opening quote, which both callers have checked. Bytes of 0x80 and above
    // pass unexamined: jsonProblem has verified the UTF-8, and no byte of a multi-byte character
    // can equal a quote or backslash.
    bool string()
    {
        ++p;   // the opening quote

        while (p < end)
        {
            const auto c = *p++;

            if (c == '"')
                return true;

            if (c < 0x20)
                return fail ("a control character in a JSON string");

            if (c != '\\')
                continue;

            if (p == end)
                break;

            const auto e = *p++;

            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i, ++p)
                    if (p == end || juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p) < 0)
                        return fail ("not JSON");
            }
            else if (std::strchr ("\"\\/bfnrt", e) == nullptr || e == 0)
            {
                // The separate test for zero is needed because strchr also finds the terminator of
                // its search string.
                return fail ("not JSON");
            }
        }

        return fail ("an unfinished JSON string");
    }

    // depth is the number of arrays and objects already open around this value.
    bool value (int depth)
    {
        space();

        if (p == end)
            return fail ("not JSON");

        switch (*p)
        {
            case '{': return container (depth, '}', true);
            case '[': return container (depth, ']', false);
            case '"': return string();
            case 't': return literal ("true");
            case 'f': return literal ("false");
            case 'n': return literal ("null");
            default:  return number();
        }
    }

    bool container (int depth, unsigned char close, bool object)
    {
        // The outermost container arrives with depth 0 and counts as level 1; its elements are
        // scanned with depth 1. Testing before any recursion bounds the stack use.
        if (depth + 1 > kMaxJsonDepth)
            return fail ("nested deeper than 64 arrays and objects");

        ++p;
        space();

        // An empty container is accepted only here, since the loop below demands an element on
        // each pass.
        if (p < end && *p == close)
        {
            ++p;
            return true;
        }

        for (;;)
        {
            if (object)
            {
                space();

                if (p == end || *p != '"')
                    return fail ("not JSON");

                // Names are scanned but not collected, so repeated names in one object pass.
                if (! string())
                    return false;

                space();

                if (p == end || *p != ':')
                    return fail ("not JSON");

                ++p;
            }

            if (! value (depth + 1))
                return false;

            space();

            if (p == end)
                return fail ("not JSON");

            if (*p == close)
            {
                ++p;
                return true;
            }

            if (*p != ',')
                return fail ("not JSON");

            // After a comma another element is required: [1,] fails because value() meets the
            // bracket, and an object fails for want of a quote.
            ++p;
        }
    }

    // Points into the caller's bytes, which must outlive the scan. It only moves forward, and each
    // read is preceded by a comparison with end.
    const unsigned char* p;
    const unsigned char* const end;
    juce::String problem;
};

// Skips a UTF-8 byte-order mark.
const unsigned char* withoutMark (const void* data, size_t& size)
{
    auto* start = static_cast<const unsigned char*> (data);

    // Lowers the caller's size along with moving the start, so the two keep describing the same
    // range.
    if (size >= 3 && start[0] == 0xef && start[1] == 0xbb && start[2] == 0xbf)
    {
        start += 3;
        size -= 3;
    }

    return start;
}

} // namespace

juce::String jsonProblem (const void* data, size_t size, bool wantObject)
{
    if (data == nullptr || size == 0)
        return "empty";

    if (! isUtf8 (data, size))
        return "not valid UTF-8";

    // Has to be a statement of its own before the scan, because it changes size. Input holding
    // nothing but the mark leaves size 0 and is refused by the scan.
    const auto* start = withoutMark (data, size);
    return JsonScan (start, size).check (wantObject);
}

juce::var parseJson (const void* data, size_t size)
{
    // jsonProblem works on its own copy of size, so the mark is still counted here and has to be
    // skipped again below. The int limit is for fromUTF8.
    if (jsonProblem (data, size).isNotEmpty() || size > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto* start = withoutMark (data, size);
    juce::var result;

    // JUCE's parser has the last word: if it fails on text the scan accepted, the caller gets the
    // same void var as for a refusal.
    if (juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) size), result).failed())
        return {};

    return result;
}

juce::var parseJson (const juce::String& text)
{
    // The pointer belongs to text and is used only while text lives. strlen gives the byte count
    // that parseJson expects, not the number of characters.
    const char* raw = text.toRawUTF8();
    return parseJson (raw, std::strlen (raw));
}

} // namespace zorva::checked
