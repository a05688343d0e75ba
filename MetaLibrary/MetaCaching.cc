/*
 * Reads the caching settings of queries and objects from XML attributes into typed fields. Expiry
 * and option elements are complete once constructed, and their resolve does nothing. The cache
 * settings only store their attributes at first and interpret them in pass 2, when the model can
 * supply its registry key and connections. All three pass the model as their parent, which the
 * lookups through model() depend on.
 */
#include "MetaLibrary/MetaCaching.h"

#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaModel.h"
#include "Platform/Registry/Registry.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::CFileTimeSpan;

namespace {

// The span text form: digits and exactly three ':' separating four (possibly empty) fields.
bool IsSpanText(const CBstr& text) {
    // Empty fields are accepted, so ":::" passes, whereas "1:2:3" has only two colons and fails.
    // Signs and blanks are refused.
    int colons = 0;
    for (int i = 0; i < text.Length(); ++i) {
        WCHAR c = text.GetAt(i);
        if (c == u':') ++colons;
        else if (c < u'0' || c > u'9') return false;
    }
    return colons == 3;
}

// The time of day of a span text: its hours, minutes and seconds, without the days.
CFileTimeSpan TimeOfDay(const CBstr& text) {
    int fields[4] = {0, 0, 0, 0};
    int field = 0;
    int start = 0;
    // Runs one step past the last character so that the final field, which no ':' follows, is
    // stored too. "1:02:30:00" gives fields 1, 2, 30 and 0; the day is dropped and the span is 2
    // hours 30 minutes.
    for (int i = 0; i <= text.Length() && field < 4; ++i) {
        if (i == text.Length() || text.GetAt(i) == u':') {
            fields[field++] = ReadSignedDecimal(text.Mid(start, i - start).c_str());
            start = i + 1;
        }
    }
    CFileTimeSpan span;
    span.SetFileTimeSpan(0, fields[1], fields[2], fields[3]);
    return span;
}

}  // namespace

CMetaExpiry::CMetaExpiry(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    hasAge_ = readSpan(u"age", &age_);
    hasInactive_ = readSpan(u"inactive", &inactive_);
    hasTime_ = readSpan(u"time", &time_);
    if (hasTime_) time_ = TimeOfDay(getAttribute(u"time"));
}

bool CMetaExpiry::readSpan(const WCHAR* name, CFileTimeSpan* span) const {
    CBstr text = getAttribute(name);
    // A missing and an empty attribute look the same here: the span keeps its default and the
    // caller's flag stays false.
    if (text.Length() == 0) return false;
    if (!IsSpanText(text)) {
        // A malformed lifetime must not keep results for an unknown time: zero, so the
        // result is never served from the cache.
        CBstr message;
        message.Format(u"Invalid expiry %s span '%s' in model (%s); the result is not cached.",
                       name, text.c_str(), model()->getName().c_str());
        CoreLibrary::CCWEventLogBridge::_Warning(message.c_str(), u"MetaLibrary", 0);
        *span = CFileTimeSpan();
        // True even though the text was refused, so the caller's flag tells a malformed lifetime
        // from an absent one.
        return true;
    }
    *span = CFileTimeSpan(text.c_str());
    return true;
}

CMetaOption::CMetaOption(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    // A missing attribute or any other word leaves the option off.
    enabled_ = getAttribute(u"option").CompareNoCase(u"enabled") == 0;
}

CCWCacheSettings::CCWCacheSettings(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
}

void CCWCacheSettings::resolve(int pass) {
    // Passes 1 and 0 find the fields already set and must not repeat the lookups.
    if (pass != 2) return;
    // Either attribute is enough. The word for "option" is "enable" here but "enabled" in
    // CMetaOption.
    enabled_ = getAttribute(u"option").CompareNoCase(u"enable") == 0 ||
               getAttribute(u"enable").CompareNoCase(u"true") == 0;
    CBstr depth = getAttribute(u"maxrevdepth");
    if (depth.Length() > 0) {
        // A text without digits gives depth 0 and does not fall back to the registry.
        maxRevDepth_ = ReadSignedDecimal(depth.c_str());
    } else {
        // 30 is set beforehand and also passed as the default, so the depth is defined even if the
        // call leaves it untouched.
        DWORD value = 30;
        CoreLibrary::CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, model()->getRegistryKey().c_str(),
                                                u"MaxRevDepth", &value, 30);
        maxRevDepth_ = static_cast<int>(value);
    }
    CBstr full = trimmedAttribute(u"fullupdate");
    // Full update stays on unless one of these words is given: " Off " turns it off, while an
    // empty or unknown word changes nothing.
    for (const char16_t* off : {u"disable", u"false", u"off", u"no", u"0"}) {
        if (full.Length() > 0 && full.CompareNoCase(off) == 0) fullUpdate_ = false;
    }
    dc_ = trimmedAttribute(u"dc");
    dcConnection_ = nullptr;
    // Naming no connection is allowed, so getDCConnection can return null after a successful load.
    if (dc_.Length() == 0) return;
    dcConnection_ = model()->getConnection(dc_.c_str());
    if (dcConnection_ == nullptr) {
        throw CoreLibrary::XError(
            4874, CBstr(u"(DC) Data connection (") + dc_ + u") not found while loading model (" +
                      model()->getName() +
                      u"). All connections must be specified before any object definitions.\n");
    }
}

}  // namespace Brenmoor::MetaLibrary
