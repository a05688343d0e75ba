// The registry's tree and its text form.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::RegistryDetail {
namespace {

// One UTF-16 unit folds to one unit, so a folded name is as long as the original;
// EqualIgnoringCase counts on this when it compares sizes first. A character outside the ranges
// comes back unchanged.
char16_t UpperChar(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    // 0xF7, the division sign, sits among the small letters but has no capital. For example 0xE9
    // becomes 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    // The capital of this letter lies outside Latin-1, so the step of 0x20 would miss it.
    if (c == 0xFF) return 0x178;
    // Capitals have the even codes here, so clearing the lowest bit gives the capital: 0x101
    // becomes 0x100.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<char16_t>(c & ~1u);
    // The parity is the other way round here, with odd capitals: 0x13A becomes 0x139, and 0x139
    // stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1u) == 0 ? static_cast<char16_t>(c - 1) : c;
    // Must come before the range below, whose step would give 0x3A2 instead. This way both small
    // sigmas, 0x3C2 and 0x3C3, match 0x3A3.
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    // These letters lie 0x50 above their capitals, not 0x20: 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

// These types are UTF-16 in memory and UTF-8 in the file. Hex and FormatValue both ask here, so
// that what one writes the other reads back.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string DataAsText(const std::string& data) {
    // The division drops an odd last byte: 5 bytes give 2 units.
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

// Adds no terminator; a caller that needs one appends it to the text first.
std::string TextAsData(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// ---- Parsing ------------------------------------------------------------------------

class Parser {
public:
    // Keeps only a view of the text, which must outlive the parser. Statements go straight into
    // *changes, so those ahead of an error are still there when Run returns false.
    Parser(std::string_view text, std::vector<Change>* changes) : text_(text), changes_(changes) {}

    bool Run(int* errorLine, std::string* error) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
        bool header = false;
        while (NextLine()) {
            std::string_view line = line_;
            if (line.empty() || line[0] == ';') continue;
            // The first line that is neither blank nor a comment must be exactly REGEDIT4. After
            // that a '[' opens a key line, and anything else has to be a value line.
            bool ok = !header          ? (header = line == "REGEDIT4",
                                 header || Fail("the first line is not REGEDIT4"))
                      : line[0] == '[' ? Section(line)
                                       : ValueLine(line);
            // lineNumber_ counts the last line read, so an error in continued hex data is reported
            // on the continuation line, not on the line where the value starts.
            if (!ok) {
                *errorLine = lineNumber_;
                *error = error_;
                return false;
            }
        }
        // Reached with no header when the text is empty or holds nothing but blank lines and
        // comments.
        if (!header) {
            *errorLine = 1;
            *error = "the text is empty (no REGEDIT4 header)";
            return false;
        }
        return true;
    }

private:
    bool NextLine() {
        if (text_.empty()) return false;
        std::size_t end = text_.find('\n');
        // Without a '\n' left, `end` is npos and the rest of the text is the line, so the last
        // line needs no line end.
        line_ = text_.substr(0, end);
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
        if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
        ++lineNumber_;
        return true;
    }

    // Returns false so that a caller can record the problem and leave in one statement.
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool Section(std::string_view line) {
        // Run skips empty lines, so back() has a character. A lone "[" fails here, which leaves at
        // least two characters for the substr below.
        if (line.back() != ']') return Fail("a key line does not end with ']'");
        line = line.substr(1, line.size() - 2);
        bool remove = !line.empty() && line[0] == '-';
        if (remove) line.remove_prefix(1);
        KeyPath path;
        std::u16string full = Utf8ToWide(line);
        // Splits at every backslash and yields at least one name. "A\\B" with a doubled backslash,
        // or one at the end, yields an empty name, which the check below refuses.
        for (std::size_t start = 0;;) {
            std::size_t end = full.find(u'\\', start);
            path.push_back(full.substr(start, end == std::u16string::npos ? end : end - start));
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
        // HiveOfRoot compares upper-case names exactly, so the root is folded first and is also
        // stored that way, whatever its case in the text.
        path[0] = Fold(path[0]);
        Hive hive;
        if (!HiveOfRoot(path[0], &hive))
            return Fail("unknown root key \"" + WideToUtf8(path[0]) + "\"");
        for (std::size_t i = 1; i < path.size(); ++i) {
            if (path[i].empty()) return Fail("a key name is empty");
            if (path[i].size() > kMaxKeyNameLength)
                return Fail("a key name is longer than 255 characters");
            if (HasControlCharacter(path[i])) return Fail("a key name holds a control character");
        }
        section_ = path;
        changes_->push_back(Change{
            remove ? Change::Kind::DeleteTree : Change::Kind::CreateKey, path, {}, lineNumber_});
        if (remove) section_.clear();  // values may not follow a deleted key
        return true;
    }

    // A quoted text with \\ and \" escapes; advances `line` past the closing quote.
    bool Quoted(std::string_view* line, std::string* out) {
        out->clear();
        // Starts behind the opening quote, which the callers have already seen at line[0].
        for (std::size_t i = 1; i < line->size(); ++i) {
            char c = (*line)[i];
            if (c == '"') {
                line->remove_prefix(i + 1);
                return true;
            }
            if (c == '\\') {
                // Steps to the escaped character, which is then taken as it is, so an escaped
                // quote does not end the text.
                if (++i == line->size() || ((*line)[i] != '\\' && (*line)[i] != '"'))
                    return Fail("a quoted text holds a '\\' that is not followed by '\\' or '\"'");
                c = (*line)[i];
            }
            out->push_back(c);
        }
        return Fail("a quoted text is not closed");
    }

    bool ValueLine(std::string_view line) {
        if (section_.empty()) return Fail("a value comes before any key");
        Value value;
        // The default value: its name stays empty, and FormatValue writes an empty name as '@'
        // again.
        if (line[0] == '@') {
            line.remove_prefix(1);
        } else if (line[0] == '"') {
            std::string name;
            if (!Quoted(&line, &name)) return false;
            value.name = Utf8ToWide(name);
            if (value.name.size() > kMaxValueNameLength)
                return Fail("a value name is longer than 16383 characters");
            if (HasControlCharacter(value.name))
                return Fail("a value name holds a control character");
        } else {
            return Fail("a line is neither a key, a value nor a comment");
        }
        if (line.empty() || line[0] != '=') return Fail("a value name is not followed by '='");
        line.remove_prefix(1);
        // A bare '-' deletes the value. A value whose text is a dash arrives with its quotes and
        // does not match.
        if (line == "-") {
            changes_->push_back(
                Change{Change::Kind::DeleteValue, section_, std::move(value), lineNumber_});
            return true;
        }
        if (!ValueData(line, &value)) return false;
        // The result needs no check: it refuses only null data with a size and a REG_DWORD that is
        // not 4 bytes, and Dword and Hex have seen to the latter. Input and output may be the same
        // string, because NormaliseData works on its own copy and stores last.
        NormaliseData(value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                      static_cast<DWORD>(value.data.size()), &value.data);
        changes_->push_back(
            Change{Change::Kind::SetValue, section_, std::move(value), lineNumber_});
        return true;
    }

    bool ValueData(std::string_view line, Value* value) {
        if (!line.empty() && line[0] == '"') {
            std::string text;
            if (!Quoted(&line, &text)) return false;
            if (!line.empty()) return Fail("text follows a quoted value");
            value->type = REG_SZ;
            // The quoted form leaves out the terminator, so it is added here; an empty text
            // becomes 2 bytes.
            value->data = TextAsData(Utf8ToWide(text) + u'\0');
            return true;
        }
        if (line.substr(0, 6) == "dword:") return Dword(line.substr(6), value);
        if (line.substr(0, 4) == "hex:") {
            value->type = REG_BINARY;
            return Hex(line.substr(4), value);
        }
        if (line.substr(0, 4) == "hex(") {
            std::size_t close = line.find("):");
            unsigned type = 0;
            int used = 0;
            // For "hex(2):25" the "):" is at 5, so one character is taken from position 4. The
            // count %n reports must equal the whole length, which turns away trailing characters
            // as in "2g".
            std::string number(line.substr(4, close == std::string_view::npos ? 0 : close - 4));
            if (close == std::string_view::npos || number.empty() ||
                std::sscanf(number.c_str(), "%x%n", &type, &used) != 1 ||
                used != static_cast<int>(number.size()))
                return Fail("a hex(<type>) value has no valid type");
            // Must be set before Hex runs, since Hex chooses its decoding by the type.
            value->type = type;
            return Hex(line.substr(close + 2), value);
        }
        return Fail("a value is neither a quoted text, dword: nor hex:");
    }

    bool Dword(std::string_view digits, Value* value) {
        unsigned number = 0;
        int used = 0;
        std::string text(digits);
        // Eight digits at most keep the number within 32 bits. sscanf alone would accept a sign, a
        // leading space or "0x", so these are searched for separately: "0x1" is consumed whole and
        // still refused.
        if (text.empty() || text.size() > 8 ||
            std::sscanf(text.c_str(), "%8x%n", &number, &used) != 1 ||
            used != static_cast<int>(text.size()) ||
            text.find_first_of("+- xX") != std::string::npos)
            return Fail("a dword: value is not 1 to 8 hexadecimal digits");
        DWORD d = number;
        value->type = REG_DWORD;
        // Stored in host byte order, which is how FormatValue copies it back into a DWORD.
        value->data.assign(reinterpret_cast<const char*>(&d), 4);
        return true;
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Comma-separated byte pairs; a trailing '\' continues on the next line.
    bool Hex(std::string_view line, Value* value) {
        std::string bytes;
        for (;;) {
            while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
            // Looked at before the pairs are read. The backslash has to be the very last
            // character, NextLine having removed any '\r'.
            bool more = !line.empty() && line.back() == '\\';
            if (more) line.remove_suffix(1);
            while (!line.empty()) {
                // A single digit left at the end gets -1 for its partner, so "01,0" is refused.
                int high = HexDigit(line[0]), low = line.size() > 1 ? HexDigit(line[1]) : -1;
                if (high < 0 || low < 0)
                    return Fail("hex data is not comma-separated pairs of hexadecimal digits");
                bytes.push_back(static_cast<char>(high * 16 + low));
                line.remove_prefix(2);
                if (!line.empty() && line[0] != ',')
                    return Fail("hex data is not comma-separated pairs of hexadecimal digits");
                // Dropping the comma lets a line end in one, as a continued line does.
                if (!line.empty()) line.remove_prefix(1);
            }
            if (!more) break;
            // Takes the next line from the same cursor Run uses, so Run goes on behind the hex
            // data.
            if (!NextLine()) return Fail("hex data continues past the end of the text");
            line = line_;
        }
        // Strings in hex form hold UTF-8 text with their NULs.
        value->data = IsStringType(value->type) ? TextAsData(Utf8ToWide(bytes)) : bytes;
        if (value->type == REG_DWORD && value->data.size() != 4)
            return Fail("a hex(4) value is not 4 bytes");
        return true;
    }

    std::string_view text_;
    std::string_view line_;
    int lineNumber_ = 0;
    std::string error_;
    // The key that value lines belong to; empty before the first key line and after a deleted key,
    // where ValueLine refuses values.
    KeyPath section_;
    std::vector<Change>* changes_;
};

// ---- Formatting -----------------------------------------------------------------------

std::string QuoteText(std::u16string_view text) {
    std::string out = "\"";
    // Going byte by byte is enough, because in UTF-8 a quote or backslash byte is never part of a
    // longer character. Quoted undoes these escapes.
    for (char c : WideToUtf8(text)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

void AppendHex(std::string* out, std::string_view prefix, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    *out += prefix;
    // The width counts from the start of the output line, so the value name in front is included.
    // With no '\n' yet, npos + 1 wraps to 0.
    std::size_t lineStart = out->rfind('\n') + 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) *out += ',';
        // Breaks after a comma once the line is over 76 characters. A continued line starts with 2
        // spaces and grows by 3 a byte, so it breaks at 2 + 25 * 3 = 77, after 25 bytes.
        if (i > 0 && out->size() - lineStart > 76) {
            *out += "\\\n  ";
            lineStart = out->size() - 2;
        }
        // As a signed char, 0xff would be negative and give a negative index into `digits`.
        auto b = static_cast<unsigned char>(bytes[i]);
        *out += digits[b >> 4];
        *out += digits[b & 15];
    }
}

bool HasControlCharacter(std::u16string_view text) {
    for (char16_t c : text)
        if (c < 0x20) return true;
    return false;
}

void FormatValue(std::string* out, const Value& value) {
    *out += value.name.empty() ? "@" : QuoteText(value.name);
    *out += '=';
    std::u16string text = DataAsText(value.data);
    // The quoted form is one line and gets exactly one terminator when parsed, so only a REG_SZ
    // that survives this uses it. "a\r\nb" goes out as hex(1) instead.
    if (value.type == REG_SZ && !text.empty() && text.back() == 0 &&
        !HasControlCharacter(std::u16string_view(text).substr(0, text.size() - 1))) {
        *out += QuoteText(std::u16string_view(text).substr(0, text.size() - 1));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD d;
        std::memcpy(&d, value.data.data(), 4);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", d);
        *out += buffer;
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        // Strings go out as UTF-8 bytes with their NULs, the form Hex converts back; other types
        // go out byte for byte.
        AppendHex(out, value.type == REG_BINARY ? "hex:" : prefix,
                  IsStringType(value.type) ? WideToUtf8(text) : value.data);
    }
    *out += '\n';
}

void FormatKey(std::string* out, const Key& key, const std::u16string& path) {
    // A path without a backslash is a root, which gets a section only for its own values. Deeper
    // keys get one even when empty, or they would be lost on the next read.
    if (path.find(u'\\') != std::u16string::npos || !key.values.empty()) {
        *out += "[" + WideToUtf8(path) + "]\n";
        for (const Value& value : key.values) FormatValue(out, value);
        *out += '\n';
    }
    // The map orders by folded name, while the path uses the name as created.
    for (const auto& [folded, child] : key.children)
        FormatKey(out, *child, path + u'\\' + child->name);
}

}  // namespace

bool HasControlCharacter(std::u16string_view name) {
    return std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20; });
}

std::u16string Fold(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) c = UpperChar(c);
    return folded;
}

// Copies the whole subtree, so changes to the copy leave the original alone.
std::unique_ptr<Key> Key::Clone() const {
    auto copy = std::make_unique<Key>(name);
    copy->values = values;
    for (const auto& [folded, child] : children) copy->children.emplace(folded, child->Clone());
    return copy;
}

Key* Key::Child(std::u16string_view childName) const {
    auto it = children.find(Fold(childName));
    return it == children.end() ? nullptr : it->second.get();
}

Key* Key::MakeChild(std::u16string_view childName, bool* created) {
    // A missing child first enters the map as a null pointer, which the next line fills; an
    // existing one keeps the case it was created with.
    auto [it, inserted] = children.try_emplace(Fold(childName));
    if (inserted) it->second = std::make_unique<Key>(std::u16string(childName));
    *created = inserted;
    return it->second.get();
}

namespace {

// Gives the same answer as comparing two Fold results, without building strings.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

}  // namespace

// The pointer is into `values`, so adding or deleting a value can invalidate it.
const Value* Key::FindValue(std::u16string_view valueName) const {
    for (const Value& value : values)  // linear: keys hold few values, and reads must not allocate
        if (EqualIgnoringCase(value.name, valueName)) return &value;
    return nullptr;
}

void Key::SetValue(Value value) {
    if (auto* existing = const_cast<Value*>(FindValue(value.name))) {
        existing->type = value.type;
        existing->data = std::move(value.data);  // keeps its place and the case of its name
    } else {
        values.push_back(std::move(value));
    }
}

bool Key::DeleteValue(std::u16string_view valueName) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (EqualIgnoringCase(it->name, valueName)) {
            // Erasing ends the loop, as the iterator is no longer valid. One match is enough:
            // SetValue never adds a second name that folds alike.
            values.erase(it);
            return true;
        }
    }
    return false;
}

// An empty path gives `top` itself. The result can be written through although `top` is const, so
// a caller may do that only on a tree it is allowed to change.
Key* Find(const Key& top, const KeyPath& path) {
    Key* key = const_cast<Key*>(&top);
    for (const std::u16string& name : path) {
        key = key->Child(name);
        if (key == nullptr) return nullptr;
    }
    return key;
}

bool ParseRegistryText(std::string_view utf8, std::vector<Change>* changes, int* errorLine,
                       std::string* error) {
    return Parser(utf8, changes).Run(errorLine, error);
}

void ApplyChange(Key& top, const Change& change) {
    if (change.kind == Change::Kind::DeleteTree) {
        // The path holds at least the root, so end() - 1 is valid. For a root alone the parent is
        // `top`, and the size check below keeps the root in place; a missing key is ignored.
        Key* parent = Find(top, KeyPath(change.path.begin(), change.path.end() - 1));
        if (parent != nullptr && change.path.size() > 1)
            parent->children.erase(Fold(change.path.back()));
        return;
    }
    Key* key = &top;
    bool created;
    // Creates whatever is missing on the way, which is all that CreateKey needs.
    for (const std::u16string& name : change.path) key = key->MakeChild(name, &created);
    if (change.kind == Change::Kind::SetValue) key->SetValue(change.value);
    if (change.kind == Change::Kind::DeleteValue) key->DeleteValue(change.value.name);
}

std::string FormatRegistryText(const Key& top) {
    std::string out = "REGEDIT4\n\n";
    for (const auto& [folded, root] : top.children) FormatKey(&out, *root, root->name);
    return out;
}

LONG NormaliseData(DWORD type, const BYTE* data, DWORD size, std::string* stored) {
    // Null with size 0 is allowed and stands for empty data.
    if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (type == REG_DWORD && bytes.size() != 4) return ERROR_INVALID_PARAMETER;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text = DataAsText(bytes);
        // Cuts at the first NUL and then adds one terminator: "ab", NUL, "cd" is stored as "ab"
        // and a NUL, 6 bytes.
        text = text.substr(0, text.find(u'\0'));
        bytes = TextAsData(text + u'\0');
    } else if (type == REG_MULTI_SZ) {
        std::u16string text = DataAsText(bytes);
        // Appends NULs until two end the list: "a" gets two, "a" with one NUL gets one more. Empty
        // data gets a single NUL and leaves through the break. The size test comes first to keep
        // the indexes in range.
        while (text.size() < 2 || text[text.size() - 1] != 0 || text[text.size() - 2] != 0) {
            if (text.size() == 1 && text[0] == 0) break;  // an empty list: one NUL
            text += u'\0';
        }
        bytes = TextAsData(text);
    }
    *stored = std::move(bytes);
    return ERROR_SUCCESS;
}

// Expects an upper-case name and leaves *hive unset for an unknown root, so the result must be
// checked before *hive is used.
bool HiveOfRoot(std::u16string_view root, Hive* hive) {
    if (root == u"HKEY_LOCAL_MACHINE" || root == u"HKEY_CLASSES_ROOT") {
        *hive = Hive::Machine;
        return true;
    }
    if (root == u"HKEY_CURRENT_USER") {
        *hive = Hive::User;
        return true;
    }
    return false;
}

}  // namespace Brenmoor::Platform::RegistryDetail
