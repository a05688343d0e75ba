// Fuzz target: the minimal XML reader (CSAXContentHandler, CSAXAttributes) on any text.
//
// Checked: names and values point into the parsed text; a decoded value is never
// longer than its raw form; looking an attribute up by its name finds the first of
// that name; a refused text says why.
#include <cstdint>
#include <string>

#include "Plinth/CSAXContentHandler.h"
#include "fuzz/FuzzSupport.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CSAXAttributes;
using Brenmoor::CoreLibrary::CSAXContentHandler;

namespace {

class Reader : public CSAXContentHandler {
public:
    explicit Reader(const std::u16string& text) : text_(text) {}

    bool startElement(const WCHAR* name, int nameLength, const CSAXAttributes& list) override {
        CheckInside(name, nameLength);
        FUZZ_CHECK(TagStart() < TagEnd() && *TagStart() == u'<' && *TagEnd() == u'>',
                   "a tag runs from '<' to '>'");
        for (int i = 0; i < list.getLength(); ++i) {
            const WCHAR* raw = nullptr;
            int rawLength = 0;
            CBstr attribute;
            FUZZ_CHECK(list.getValue(i, &raw, &rawLength) && list.getName(i, attribute),
                       "listed attributes are there");
            CheckInside(raw, rawLength);
            CBstr value;
            if (list.getValue(i, value))
                FUZZ_CHECK(static_cast<int>(value.Length()) <= rawLength, "decoding never grows");
            // A name with a NUL cannot be looked up by a terminated text.
            const std::u16string name(attribute.c_str() ? attribute.c_str() : u"");
            if (name.size() != static_cast<std::size_t>(attribute.Length())) continue;
            int index = -1;
            const bool found = list.getIndexFromName(name.c_str(), &index);
            FUZZ_CHECK(found && index >= 0 && index <= i, "the first attribute of a name");
        }
        return true;
    }
    bool endElement(const WCHAR* name, int nameLength) override {
        CheckInside(name, nameLength);
        return true;
    }

private:
    void CheckInside(const WCHAR* p, int n) const {
        FUZZ_CHECK(n >= 0 && p >= text_.data() && p + n <= text_.data() + text_.size(),
                   "names and values point into the text");
    }
    const std::u16string& text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    Reader reader(text);
    // The callbacks never stop the parse, so a refusal is the reader's own.
    if (!reader.parse(text.c_str()))
        FUZZ_CHECK(reader.GetLastError().Length() > 0, "a refused text says why");
    return 0;
}
