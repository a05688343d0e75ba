/*
 * Parses the text once with a handler that keeps a stack of the open elements' names. Its
 * callbacks record the rule a tag breaks and return false; what only the end of the text can show,
 * such as an element left open, is judged afterwards by Reason. CheckDownload raises the error
 * when that reason is not empty.
 */
#include "Tidewell/DownloadCheck.h"

#include <vector>

#include "Plinth/CSAXContentHandler.h"
#include "Tidewell/Raise.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CSAXAttributes;

namespace {

class Checker : public CoreLibrary::CSAXContentHandler {
public:
    explicit Checker(bool collection) : objectDepth_(collection ? 1 : 0) {}

    bool startElement(const WCHAR* name, int nameLength,
                      const CSAXAttributes& attributes) override {
        // An empty stack means a root; && counts only those, so a second one finds roots_ at 1.
        if (open_.empty() && roots_++ != 0) return Fail(u"more than one root element");
        const WCHAR* state = nullptr;
        int length = 0;
        if (attributes.getValueFromName(u"das:state", &state, &length)) {
            if (length != 1 || state[0] < u'0' || state[0] > u'7')
                return Fail(u"unknown das:state");
        } else if (open_.size() == objectDepth_) {
            return Fail(u"object element without das:state");
        }
        // Pushed after the depth test, which thus counts ancestors only: in a collection the root
        // sees 0, its children 1.
        open_.emplace_back(name, nameLength);
        return true;
    }
    bool endElement(const WCHAR* name, int nameLength) override {
        if (open_.empty() || open_.back() != std::u16string_view(name, nameLength))
            return Fail(u"end tag does not match");
        open_.pop_back();
        return true;
    }
    // Why the text fails, after a parse that returned `parsed`; empty when it passes.
    std::u16string Reason(bool parsed) const {
        if (!reason_.empty()) return reason_;
        if (!parsed) return GetLastError().c_str();
        if (roots_ == 0) return u"no element";
        return open_.empty() ? u"" : u"missing end tag";
    }

private:
    bool Fail(const char16_t* reason) {
        reason_ = reason;
        return false;
    }

    std::size_t objectDepth_;
    // Views, not copies: a name's characters must stay in place until its end tag is compared.
    std::vector<std::u16string_view> open_;
    int roots_ = 0;
    std::u16string reason_;
};

}  // namespace

void CheckDownload(const std::u16string& xml, bool collection) {
    Checker checker(collection);
    const bool parsed = checker.parse(xml.c_str());
    const std::u16string reason = checker.Reason(parsed);
    if (reason.empty()) return;
    Raise(768, u"Invalid server response(%s)", reason);
}

}  // namespace Brenmoor::Tidewell
