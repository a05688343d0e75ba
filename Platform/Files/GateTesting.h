// Tests only: the table of the file gate (FileGate.h). Its columns are the ways another
// user could change a file or folder the system takes as its own, and the honest installs
// that must keep working; its rows are the kinds of such files, one test each in the
// folder that reads the kind (a registry hive in Platform, a table file in CWCache, ...).
// A row gives how its kind is made and how the system uses it (Kind); CheckRow runs every
// column on a fresh copy: an attack must leave the kind unused with a refusal line that
// names the file or folder and the reason, an honest install must be served with no
// refusal.
//
// Each cell makes its files as root in a scratch folder (in a child, so that nothing of
// them is kept in this process), applies its column and uses the kind in another child,
// which reports whether it was served and the gate's lines (its reporter, captured). Columns that
// need accounts the machine does not have (an account whose primary group is root's, a user with a
// private group) run their child in a mount namespace of its own where a copy of /etc/passwd and
// /etc/group adds them. Root only: the columns change owners; the caller skips otherwise.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Testing::Gate {

// One kind of file or folder the system takes as its own: a row of the table.
struct Kind {
    // Makes what the kind needs below the folder `root` (the folder exists, owned by the
    // user the cell makes things as) and returns the file or folder the row is about,
    // which lies at least two folders below `root`.
    std::function<std::string(const std::string& root)> make;
    // Uses the kind as the system does (reads or writes it, starts or loads it): whether
    // that was served.
    std::function<bool(const std::string& root)> use;
    // The user's own data (written as the system runs), not a file installed with the
    // program: in a root install run by a user, the user owns it and its folder.
    bool userData = false;
    // A name another user plants beside it in a sticky folder ("X.exe" beside "X", a name
    // differing only in case), or in it for a folder; empty: the target's name with
    // ".exe", or "planted" in a folder.
    std::string planted;
};

inline constexpr uid_t kOther = 65534;  // another user, and its group

namespace Detail {

namespace fs = std::filesystem;

// What a cell's child found.
struct Outcome {
    bool served = false;
    std::vector<std::string> lines;  // the gate's refusals
};

inline std::vector<std::string>& Captured() {
    static std::vector<std::string> lines;
    return lines;
}

inline void Capture(const std::string& line) { Captured().push_back(line); }

// A user database with `extra` lines added to each file, over the real one in a mount
// namespace of this process (a child's) alone.
inline bool OwnDatabases(const fs::path& folder, const std::string& users,
                         const std::string& groups) {
    const auto copy = [&](const char* real, const std::string& name, const std::string& extra) {
        std::ostringstream text;
        text << std::ifstream(real).rdbuf() << extra;
        std::ofstream(folder / name) << text.str();
        return ::mount((folder / name).c_str(), real, nullptr, MS_BIND, nullptr) == 0;
    };
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           copy("/etc/passwd", "passwd", users) && copy("/etc/group", "group", groups);
}

// An id no account or group of the machine has.
inline uid_t FreeId() {
    uid_t id = 4000000;
    while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
    return id;
}

// The account that runs the honest installs: a user with a private group.
inline uid_t HonestUser() {
    static const uid_t id = FreeId();
    return id;
}

inline std::string HonestUsers() {
    const std::string id = std::to_string(HonestUser());
    return "brenmoor-home:x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin\n";
}

inline std::string HonestGroups() {
    return "brenmoor-home:x:" + std::to_string(HonestUser()) + ":\n";
}

// Everything below `path` (itself included) given to `owner`.
inline void GiveTree(const fs::path& path, uid_t owner) {
    if (::lchown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "lchown " << path;
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (::lchown(entry.path().c_str(), owner, owner) != 0) ADD_FAILURE() << entry.path();
}

// The runtime folder of `user` in the cell's scratch folder `cell`, made here.
inline fs::path RuntimeFolderOf(const fs::path& cell, uid_t user) {
    const fs::path run = cell / ("run-" + std::to_string(user));
    fs::create_directories(run);
    if (::chown(run.c_str(), user, user) != 0) ADD_FAILURE() << run;
    fs::permissions(run, fs::perms::owner_all);
    return run;
}

// In a child: the runtime folder of the user it runs as (RuntimeFolderOf).
inline void UseRuntimeFolder(const fs::path& cell) {
    ::setenv("XDG_RUNTIME_DIR", (cell / ("run-" + std::to_string(::geteuid()))).c_str(), 1);
}

// In the child: the kind used, in the runtime folder of the user it runs as.
inline int UseAs(const Kind& kind, const std::string& root, const fs::path& cell,
                 const Pipe<>& out) {
    UseRuntimeFolder(cell);
    Captured().clear();
    Platform::SetGateReporter(&Capture);
    Outcome outcome;
    outcome.served = kind.use(root);
    out.SendText(outcome.served ? "served" : "refused");
    for (const std::string& line : Captured()) out.SendText(line);
    out.SendText("");
    return 0;
}

// Runs `child` in a forked child and, once it has ended, collects what it sent: served
// and the lines (a few, which the pipe holds).
inline Outcome RunChild(const std::function<int(const Pipe<>&)>& child) {
    Pipe<> out;
    const pid_t pid = Spawn([&] { return child(out); });
    EXPECT_EQ(WaitChild(pid), 0);
    Outcome outcome;
    outcome.served = out.ReceiveText(0) == "served";
    for (std::string line = out.ReceiveText(0); !line.empty(); line = out.ReceiveText(0))
        outcome.lines.push_back(line);
    return outcome;
}

// Makes the kind's files below `root` as root with `mask`, in a child: this process keeps
// nothing of them (a hive read, a table's image) that the cell's own child could be
// served from without opening them again. The target's path.
inline std::string MakeInChild(const Kind& kind, const fs::path& cell, const fs::path& root,
                               mode_t mask) {
    RuntimeFolderOf(cell, ::geteuid());
    Pipe<> out;
    const pid_t pid = Spawn([&] {
        UseRuntimeFolder(cell);
        ::umask(mask);
        fs::create_directories(root);
        out.SendText(kind.make(root.string()));
        return 0;
    });
    EXPECT_EQ(WaitChild(pid), 0);
    return out.ReceiveText(0);
}

// One cell's files: a scratch folder others may enter, `root` below it.
struct Cell {
    TempDir scratch;
    fs::path root;
    std::string target;

    explicit Cell(const fs::path& below = "top") : root(scratch.path() / below) {
        fs::permissions(scratch.path(), fs::perms(0755));
    }
    std::string Holding() const { return Platform::ParentFolder(target); }
    std::string Above() const { return Platform::ParentFolder(Holding()); }
};

// An attack: applied to a cell made as root; what the refusal line must hold.
struct Attack {
    const char* name;
    std::function<std::string(const Cell& cell, const Kind& kind)> apply;  // empty: skip
    bool primaryGroupOfAnother = false;  // the child sees root's group as another's too
};

inline std::string Entries(const Cell& cell, const std::string& entry) {
    const bool folder = fs::is_directory(cell.target);
    return AddAccessEntries(cell.target, entry + (folder ? ":rwx" : ":rw")) ? cell.target : "";
}

inline std::vector<Attack> Attacks() {
    const std::string other = std::to_string(kOther);
    return {
        {"an access list entry for another user",
         [other](const Cell& cell, const Kind&) {
             const std::string at = Entries(cell, "u:" + other);
             return at.empty() ? at
                               : at + " lets user " + other + " write it (access control list)";
         }},
        {"a group's access list entry",
         [other](const Cell& cell, const Kind&) {
             const std::string at = Entries(cell, "g:" + other);
             return at.empty() ? at
                               : at + " lets group " + other + " write it (access control list)";
         }},
        {"a shared group",
         [other](const Cell& cell, const Kind&) {
             if (::chown(cell.target.c_str(), 0, kOther) != 0) ADD_FAILURE() << cell.target;
             ::chmod(cell.target.c_str(), fs::is_directory(cell.target) ? 0775 : 0664);
             return cell.target + " is writable by its group (gid " + other;
         }},
        {"a group that is another account's primary group",
         [](const Cell& cell, const Kind&) {
             ::chmod(cell.target.c_str(), fs::is_directory(cell.target) ? 0775 : 0664);
             return cell.target + " is writable by its group (gid " + std::to_string(::getegid());
         },
         true},
        {"a folder above owned by another user",
         [](const Cell& cell, const Kind&) {
             if (::chown(cell.Above().c_str(), kOther, kOther) != 0) ADD_FAILURE() << cell.Above();
             return cell.Above() + " belongs to another user (uid " + std::to_string(kOther) + ")";
         }},
        {"another user's link in its place",
         [](const Cell& cell, const Kind&) {
             const std::string real = cell.Holding() + "/.real";
             fs::rename(cell.target, real);
             fs::create_symlink(".real", cell.target);
             if (::lchown(cell.target.c_str(), kOther, kOther) != 0) ADD_FAILURE() << cell.target;
             return cell.target + " is a symbolic link";
         }},
        {"a sticky folder with a name planted beside it",
         [](const Cell& cell, const Kind& kind) {
             // A folder's files lie in it: the folder itself is the one that holds them.
             const bool folder = fs::is_directory(cell.target);
             const std::string holder = folder ? cell.target : cell.Holding();
             const std::string name =
                 !kind.planted.empty()
                     ? kind.planted
                     : (folder ? "planted" : cell.target.substr(holder.size() + 1) + ".exe");
             const std::string planted = holder + "/" + name;
             std::ofstream(planted) << "planted";
             if (::chown(planted.c_str(), kOther, kOther) != 0) ADD_FAILURE() << planted;
             ::chmod(holder.c_str(), 01777);
             return holder + " is writable by every user (mode 1777)";
         }},
    };
}

// The account database where another account has root's group as its primary group.
inline std::string PeerUsers() {
    return "brenmoor-peer:x:" + std::to_string(FreeId()) + ":" + std::to_string(::getegid()) +
           "::/nonexistent:/usr/sbin/nologin\n";
}

inline void CheckAttack(const Kind& kind, const Attack& attack) {
    SCOPED_TRACE(attack.name);
    Cell cell;
    cell.target = MakeInChild(kind, cell.scratch.path(), cell.root, 022);
    const std::string expected = attack.apply(cell, kind);
    if (expected.empty()) return;  // no access lists here
    const fs::path scratch = cell.scratch.path();
    const Outcome outcome = RunChild([&](const Pipe<>& out) {
        if (attack.primaryGroupOfAnother && !OwnDatabases(scratch, PeerUsers(), "")) return 125;
        return UseAs(kind, cell.root.string(), scratch, out);
    });
    EXPECT_FALSE(outcome.served);
    bool said = false;
    for (const std::string& line : outcome.lines)
        said = said || (line.find(expected) != std::string::npos &&
                        line.find(" is refused: ") != std::string::npos);
    std::string lines;
    for (const std::string& line : outcome.lines) lines += "\n  " + line;
    EXPECT_TRUE(said) << "no line with: " << expected << "; the lines:" << lines;
}

// The honest installs.
inline void CheckHonest(const Kind& kind) {
    const uid_t user = HonestUser();
    {
        SCOPED_TRACE("a home folder with umask 002 and a private group");
        Cell cell("home/brenmoor-home/top");
        const fs::path home = cell.root.parent_path();
        fs::create_directories(home);
        ::chmod(home.parent_path().c_str(), 0755);
        ::chown(home.c_str(), user, user);
        ::chmod(home.c_str(), 0775);
        const fs::path scratch = cell.scratch.path();
        RuntimeFolderOf(scratch, user);
        const Outcome outcome = RunChild([&](const Pipe<>& out) {
            if (!OwnDatabases(scratch, HonestUsers(), HonestGroups())) return 125;
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                return 124;
            UseRuntimeFolder(scratch);
            ::umask(002);
            fs::create_directories(cell.root);
            kind.make(cell.root.string());
            return UseAs(kind, cell.root.string(), scratch, out);
        });
        EXPECT_TRUE(outcome.served);
        EXPECT_TRUE(outcome.lines.empty()) << outcome.lines.front();
    }
    for (const bool byUser : {true, false}) {
        SCOPED_TRACE(byUser ? "a root install under /opt run by a user" : "root with umask 022");
        Cell cell("opt/brenmoor");
        cell.target = MakeInChild(kind, cell.scratch.path(), cell.root, 022);
        if (byUser && kind.userData) GiveTree(cell.Holding(), user);
        const fs::path scratch = cell.scratch.path();
        if (byUser) RuntimeFolderOf(scratch, user);
        const Outcome outcome = RunChild([&](const Pipe<>& out) {
            if (byUser) {
                if (!OwnDatabases(scratch, HonestUsers(), HonestGroups())) return 125;
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                    return 124;
            }
            return UseAs(kind, cell.root.string(), scratch, out);
        });
        EXPECT_TRUE(outcome.served);
        EXPECT_TRUE(outcome.lines.empty()) << outcome.lines.front();
    }
}

}  // namespace Detail

// Every column of the table for `kind`: each attack refused with its line, each honest
// install served. Requires: root (the caller skips otherwise).
inline void CheckRow(const Kind& kind) {
    for (const Detail::Attack& attack : Detail::Attacks()) Detail::CheckAttack(kind, attack);
    Detail::CheckHonest(kind);
}

}  // namespace Brenmoor::Testing::Gate
