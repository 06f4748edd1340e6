// The one door for XML and JSON texts from outside (artwork, the settings
// file, update replies and the reply kept in the settings): the bytes are
// checked here before any of them reaches the framework's parsers, which
// trust what they are given (they loop on a processing instruction followed
// by text, recurse without a limit and read past the end of invalid UTF-8).
//
// XML is checked by expat, with the document's own encoding declaration
// overridden by UTF-8, and refused unless it is well formed, valid UTF-8, at
// most kMaxXmlDepth elements deep, and holds no processing instruction, no
// document type declaration and no entity but the five predefined ones and
// character references (the XML declaration itself is allowed). JSON is
// checked by a small bounded scanner of ours: strict RFC 8259 grammar, valid
// UTF-8, at most kMaxJsonDepth arrays and objects deep, integer parts of at
// most kMaxJsonIntegerDigits digits and exponents of at most
// kMaxJsonExponentDigits (the framework's reader adds digits up in a 64-bit
// and a 32-bit integer without checking for overflow).
//
// Every function is pure, allocates only what it returns (expat allocates
// its parser while checking), and may be called on any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace zorva::checked {

constexpr int kMaxXmlDepth = 256;
constexpr int kMaxJsonDepth = 64;
constexpr int kMaxJsonIntegerDigits = 18;
constexpr int kMaxJsonExponentDigits = 4;

// Whether the bytes are valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). A zero byte is valid here.
bool isUtf8 (const void* data, size_t size) noexcept;

// The same for a zero-terminated text (a file name, a ZIP entry's name as the
// framework stored it): its bytes up to the first zero.
bool isUtf8 (const char* text) noexcept;

// Empty when the bytes are an XML document that passes the checks above, else
// why not ("not valid UTF-8", "nested deeper than 256 elements", ...).
juce::String xmlProblem (const void* data, size_t size);

// The document's root element, parsed by the framework once the bytes passed
// xmlProblem; null when they did not or the framework found no element.
std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size);
std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes);

// Empty when the bytes (a UTF-8 byte-order mark allowed first) are one JSON
// value that passes the checks above and, when `wantObject`, an object; else
// why not.
juce::String jsonProblem (const void* data, size_t size, bool wantObject = false);

// The value parsed by the framework once the bytes passed jsonProblem; a void
// var when they did not or the framework refused them.
juce::var parseJson (const void* data, size_t size);

// The same for a text already held as a juce::String (its UTF-8 bytes up to
// the first zero are checked).
juce::var parseJson (const juce::String& text);

} // namespace zorva::checked
