// The gate: the one place that judges every file and folder the system takes as its own
// (settings and registry hives, the event log, data folders and every table, compound
// file and volume in them, schema files, sync and media folders, pages, programs and
// libraries) before it is opened, listed, made, renamed or removed. The file seam's
// POSIX implementation (FileSystem.h) passes the gate on every such operation, so the
// ordinary way to open a file is the judged one; the few other places of the platform
// that hand a file to the kernel (a program started, a library loaded, a file the web
// server sends) open it through OpenThroughGate. Only foreign input that is checked
// otherwise (OpenMode::foreign: a file a user names for import) is opened unjudged.
//
// The rule, one for every file and folder: it belongs to this process's user or to root,
// and no other user may write it:
// - not every user (mode o+w);
// - not its group, unless the group is this user's own private group: the user's
//   primary group, named as the user, listing no members, and the primary group of no
//   other account of the user database (systems that give each user such a group make
//   files group-writable by default; any other group holds other users);
// - not through its access control list: no named user but this user and root, and no
//   named group but the private one, may write where the list's mask lets them;
// - for a folder, not through its default access control list either (what is made in
//   it later would be open to them), by the same reading.
//
// The walk (PassGate): every folder from "/" down to the one that holds the last name is
// judged by the rule, and so is every symbolic link on the way (its owner chose its
// text). A folder above the holding one may be sticky (as /tmp) whoever may write it:
// there others may add names but neither rename nor replace one they do not own, and
// the next name on the way is judged in turn. The folder that holds the last name must
// let no other user add a name, sticky or not: a name planted beside a file ("X.exe"
// beside "X", a name differing only in case, a lock or a temporary name) would be taken
// for the system's own. A folder whose contents are handed over (a listing, an
// application's folder) is the one that holds them, judged so on its descriptor; its own
// folder counts as one above. A link as the last name is followed only for a read (its
// folder is trusted, so nobody else put it there), and where it leads is judged as any
// path; a file that is written or made is opened without following a link in its place.
// The file itself is judged on the descriptor opened (JudgeOpened), never again by its
// name.
// A path through a folder held open ("/proc/self/fd/<n>/...", TrustedFiles.h) is walked
// from that folder, whose own folders were judged when it was opened: a folder above it
// renamed since changes nothing of what is reached through it.
//
// A refusal is ERROR_ACCESS_DENIED (a link in the place of a file written,
// ERROR_CANTOPEN), and one line naming the path and the reason goes to the reporter the
// upper layer installs (the event log), or to standard error and the system log when
// there is none or the refusal is the reporter's own (the event log refusing its file
// never reports through itself). A path that is missing, or that cannot be looked at, is
// left to the operation, which fails with its usual error.
//
// Judgements are not kept: a folder is looked at on every pass (one status call, and its
// access control lists read only when its identity or change time differs from the last
// time it was judged, or that time was not yet settled; FileClockNow), so a later change
// of owner, mode or list counts at once. The user and group databases are read again
// only when the files that hold them change.
//
// Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// What an operation does with the last name of its path.
enum class GateUse {
    // Reads the file: a link there is followed, and where it leads is judged as any path;
    // the folder that holds the file must let no other user add a name.
    Read,
    // Makes, writes, renames or removes the name: a link there is taken as it is, never
    // followed; the folder that holds it must let no other user add a name.
    Change,
    // Hands over the contents of the folder it names (a listing, an application's folder):
    // as Read, except that a folder there is the one that holds what is handed over, and
    // is judged as such where it is opened (JudgeOpened); its own folder is one above.
    List,
    // Tells what is there without opening it: as Read, and the file or folder reached is
    // judged by its name, as the one it is.
    Look,
};

// What a pass keeps to beyond the rule.
struct GateWay {
    // A folder the path lies in (as written: `path` starts with it) and must not leave: an
    // application's folder, whose files may link to each other but to nothing outside. It
    // must not itself be a symbolic link; no ".." below it may climb above it, and no link
    // below it may lead out of it (an absolute target counts by where it lies now, and is
    // taken from this folder down again). It and every folder below it are judged as
    // folders that hold: none may be sticky. A path through a held folder at or below it
    // keeps to the held folder. A way that leads out is refused as "<path>
    // leads outside <within> (to <where it leads>)". Empty: no such folder.
    std::string within;
    // A refusal is not reported, only kept for LastGateRefusal: for a look ahead of a use
    // that reports its own.
    bool quiet = false;
};

// Judges the way to the native path `path` as above, for `use`, keeping to `way`.
// ERROR_SUCCESS with *place the path to hand to the kernel: the folders' links resolved,
// and for Read, List and Look the last one's too (a path through a held folder keeps its
// held prefix); for Look, what is there in *info (when given). A look at a path that is
// missing, or that cannot be looked at, gives its error. A NUL in the path is
// ERROR_INVALID_NAME; too many links ERROR_CANTOPEN.
PLATFORM_API DWORD PassGate(const std::string& path, GateUse use, std::string* place,
                            const GateWay& way = {}, FileInfo* info = nullptr);

// Judges the file or folder open on `descriptor`, reached at `place`, as the one that
// holds what is read or written (a sticky folder is refused), or as a folder above it when
// `above`. ERROR_SUCCESS, or the refusal.
PLATFORM_API DWORD JudgeOpened(int descriptor, const std::string& place, bool above = false);

// Opens `path` for open(2) `flags` (O_CREAT with `permissions`) through the gate: the
// way judged (a link as the last name followed only when the flags neither write,
// create, truncate nor ask O_NOFOLLOW; O_DIRECTORY as List), the last name opened with
// O_NOFOLLOW and the file or folder judged on its descriptor. ERROR_SUCCESS with the descriptor in
// *descriptor and, when `place` is given, the path opened in *place; else the refusal or the open's
// error.
PLATFORM_API DWORD OpenThroughGate(const std::string& path, int flags, unsigned permissions,
                                   int* descriptor, std::string* place = nullptr);

// The reason of this thread's last refusal ("<file or folder> <why>"), cleared as each
// pass begins: what a caller that was refused tells its own reader.
PLATFORM_API std::string LastGateRefusal();

// Reports the refusal `refusal` ("<file or folder> <why>") of `path`, kept from a quiet
// pass (GateWay::quiet), as the gate reports its own: one line, "<path> is refused:
// <refusal>".
PLATFORM_API void ReportRefusal(const std::string& path, const std::string& refusal);

// Receives each refusal's line ("<path> is refused: <file or folder> <why>").
using GateReporter = void (*)(const std::string& line);
// Installs `reporter` (null: standard error and the system log) and returns the one it
// replaces.
PLATFORM_API GateReporter SetGateReporter(GateReporter reporter);

// A native path for people to read: a path through a held folder ("/proc/self/fd/<n>/...")
// with the folder's present path in its place; any other path as it is.
PLATFORM_API std::string ShownPath(const std::string& native);

}  // namespace Brenmoor::Platform
