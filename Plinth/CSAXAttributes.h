// CSAXAttributes: the attribute list of one start tag, as CSAXContentHandler hands it
// to its callbacks.
//
// parse reads `name="value"` pairs (double quotes only) and keeps, per attribute,
// pointers and lengths into the parsed text: nothing is copied, so the text must
// outlive every use of the attributes. The records are reused from tag to tag. Values
// come raw (between the quotes) or decoded: character references (decimal, or "x" and
// hexadecimal; above U+FFFF as a surrogate pair) and the five named entities, in one
// left-to-right pass, so "&#38;lt;" decodes to "&lt;". A reference to character 0 or
// beyond U+10FFFF is refused (false, with the last error set).
//
// Copies share the pointers into the same text. Not for concurrent use.
#pragma once

#include <vector>

#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"
#include "Plinth/CLastError.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CSAXAttributes : public CLastError {
public:
    CSAXAttributes() = default;
    CSAXAttributes(const CSAXAttributes&) = default;
    CSAXAttributes& operator=(const CSAXAttributes&) = default;
    ~CSAXAttributes() override;

    // Parses the attribute list text[0, length); false with the last error set on a
    // syntax error.
    bool parse(const WCHAR* text, int length);

    int getLength() const { return count_; }
    // Raw name of attribute i; false (outputs unchanged) outside 0 .. count - 1.
    bool getName(int i, const WCHAR** name, int* length) const;
    bool getName(int i, CBstr& name) const;
    // Raw value of attribute i; outside the range null, 0 and false.
    bool getValue(int i, const WCHAR** value, int* length) const;
    // Decoded value; false (value unchanged) outside the range or for a refused reference.
    bool getValue(int i, CBstr& value) const;
    // Index of the first attribute named exactly name; -1 and false when none.
    bool getIndexFromName(const WCHAR* name, int* index) const;
    // Raw value by name; null, 0 and false when none.
    bool getValueFromName(const WCHAR* name, const WCHAR** value, int* length) const;
    // Decoded value by name; false (value unchanged) when none or for a refused reference.
    bool getValueFromName(const WCHAR* name, CBstr& value) const;

private:
    struct Record {
        const WCHAR* name;
        int nameLength;
        const WCHAR* value;
        int valueLength;
    };
    bool Fail(const WCHAR* format, const WCHAR* text, int length) const;
    bool Decode(const Record& r, CBstr& value) const;

    std::vector<Record> records_;
    int count_ = 0;
};

}  // namespace Brenmoor::CoreLibrary
