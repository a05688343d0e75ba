// The request path rules of the host's web server: how the path a client sent becomes
// a name inside an application's folder. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Plinth/CBstr.h"

namespace Brenmoor::ZORRuntime {

// The path of a request page as sent ("/shop/a%20b.asp?x=1"), without its query and
// its leading "/", percent-decoded once and read as UTF-8 ("shop/a b.asp"). Nothing
// for a broken escape, or for an escape that decodes to "/", "\" or NUL: those would
// let one segment pass for several (or cut the name) after the checks.
std::optional<CoreLibrary::CBstr> DecodeRequestPath(std::u16string_view page);

// Whether a name relative to an application's folder ("\" or "/" between folders) stays
// inside it: no ".." component, no absolute or drive form, no ":" or NUL.
bool StaysInside(const CoreLibrary::CBstr& name);

// One key for a file of an application however a request or a page spells its name
// (relative to the application's folder): "application\name" with "\" between folders,
// "." components and runs of separators dropped, the trailing dots and blanks of the
// last name dropped (a file system may ignore them), lower-cased (names are found
// without regard to case). Nothing for a name that does not stay inside.
std::optional<CoreLibrary::CBstr> FileKey(const CoreLibrary::CBstr& application,
                                          const CoreLibrary::CBstr& name);

// Whether the file a key names is a script source of its application, never served as a
// file: its global.asa or an include file (*.inc).
bool IsScriptSource(const CoreLibrary::CBstr& key);

}  // namespace Brenmoor::ZORRuntime
