// CStreamRepository: finds and reads revision files, ready-made packages of object XML
// at one revision, which LocalLoad hands out in place of building a package from the
// local store. Nothing in this system writes them; the host side lays them out.
//
// The repository's root is the model key's "StreamRepository" value (HKLM, the key the
// schema library reports for the model), default "c:\Revisions\" (on the mapped drive);
// by the file library's rule it is a folder, a compound file or a container volume. A
// file's path below the root ("Shop\Product\StoreID=2\12.zor"):
//   the model name; each location step's object name of (object name + XPath); for a
//   collection of one step, each relationship of that object to itself that reads the
//   object's default query (no query named, or the default's id); each predicate other
//   than the revision (attribute, operator, value); and "<revision>.zor".
// When that file cannot be opened, "0.zor" in the same folder (the update file) is read
// after a warning.
//
// Outside input never leaves the root: step names holding '\', '/', ':', ".." or NUL and
// predicate attributes or values holding '\', '/', ".." or NUL are refused with XError 768
// "Invalid revision file path(%s)"; a revision that is not a whole number is refused
// (XPathTerms.h). Read errors of the file library and array errors are raised.
// Stateless; thread-safe as far as the schema library is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FileLibrary/CAbcFile.h"
#include "Platform/Com/OleAuto.h"

namespace Brenmoor::Tidewell {

class CStreamRepository {
public:
    // The repository root as a file object, working directory set to it; null when the
    // schema has no model.
    static std::unique_ptr<FileLibrary::CAbcFile> getFileRoot(const std::u16string& schema);

    // The path of the revision file below the root.
    static std::u16string getFileSpec(const std::u16string& schema,
                                      const std::u16string& objectName, const std::u16string& xpath,
                                      bool collection, LONG revision);

    // True when a revision file was read: *bytes a byte array (VT_ARRAY | VT_UI1) of the
    // whole file, *length its size (VT_I4). *revision takes the XPath's revision (-1
    // when there is none: the repository is then not touched and the result is false).
    static bool LoadXML(const std::u16string& schema, const std::u16string& objectName,
                        const std::u16string& xpath, bool collection, bool deep, VARIANT* length,
                        VARIANT* bytes, LONG* revision);
};

}  // namespace Brenmoor::Tidewell
