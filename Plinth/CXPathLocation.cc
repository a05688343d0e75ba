/*
 * Cuts a path into steps and walks them with an unsigned cursor. Load finds the pieces and AddStep
 * divides each into name and predicates. The cursor may run off either end, so the getters check
 * IsEOF before indexing.
 */
#include "Plinth/CXPathLocation.h"

namespace Brenmoor::CoreLibrary {

CXPathLocation::~CXPathLocation() = default;

bool CXPathLocation::Load(const WCHAR* path) {
    CBstrEx text(path);
    int bar = text.FindExcludeInQuotes(u'|', 0);
    if (bar >= 0) {
        error_.Format(
            u"Compounds XPath statements not supported, or '|' character found outside string "
            u"literal at offset %d",
            bar);
        return false;
    }
    // An empty piece is passed over: in "a//b" the second slash gives start 2 and end 2, so
    // AddStep is not called.
    for (int start = 0; start <= text.Length();) {
        int slash = text.FindExcludeInQuotes(u'/', start);
        int end = slash < 0 ? text.Length() : slash;
        if (end > start && !AddStep(text.Mid(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool CXPathLocation::AddStep(const CBstr& piece) {
    int bracket = piece.Find(u'[');
    Step step;
    step.name = bracket < 0 ? piece : piece.Left(bracket);
    if (bracket >= 0) step.predicates = piece.Mid(bracket);
    step.name.Trim();
    step.predicates.Trim();
    if (step.name.Length() == 0) {
        error_ = u"No object name given";
        return false;
    }
    steps_.push_back(step);
    return true;
}

bool CXPathLocation::MoveFirst() {
    cursor_ = 0;
    return !IsEOF();
}

bool CXPathLocation::MoveNext() {
    ++cursor_;
    return !IsEOF();
}

bool CXPathLocation::MovePrev() {
    // At 0 this wraps to 4294967295, which IsEOF treats as off the list; a following MoveNext
    // wraps back to 0.
    --cursor_;
    return !IsEOF();
}

bool CXPathLocation::MoveLast() {
    // With no steps, 0 - 1 narrows to 4294967295, so IsEOF is true.
    cursor_ = static_cast<std::uint32_t>(steps_.size() - 1);
    return !IsEOF();
}

CBstr CXPathLocation::GetObjectName() { return IsEOF() ? CBstr() : steps_[cursor_].name; }

CBstr CXPathLocation::GetPredicates() {
    return IsEOF() ? CBstr() : static_cast<CBstr>(steps_[cursor_].predicates);
}

}  // namespace Brenmoor::CoreLibrary
