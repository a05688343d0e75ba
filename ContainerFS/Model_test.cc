// Random sequences of operations against a volume and an in-memory model of it,
// compared after every step and across unmount and remount; the checker vets the
// volume after each remount. Seeded, so a failure replays.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ContainerFS/VolumeTesting.h"

namespace Brenmoor::ContainerFS {
namespace {

using Content = std::shared_ptr<std::string>;

// A directory has no content. A file's content is shared with its open handles, so bytes written
// through a handle show up under the path, and a handle keeps them after the file is removed or
// replaced.
struct Node {
    bool directory = false;
    Content content;
};

// Several handles may share one content, but each has its own position.
struct OpenHandle {
    trn_handle handle = -1;
    Content content;
    std::uint32_t position = 0;
};

// Widens byte by byte, which is right only for ASCII names such as those used here.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Strictly below `dir`: the slash test keeps "/ab" from counting as inside "/a", and a path is not
// within itself. The root as `dir` would match nothing, so callers must not rely on it.
bool Within(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// A flat map from full path to node, with no tree. Its sorted order matters: "/" comes first among
// the directories and children come out by name, which ExistingPath and Compare depend on.
class Model {
public:
    Model() { nodes_["/"] = Node{true, nullptr}; }

    const Node* Find(const std::string& path) const {
        const auto it = nodes_.find(path);
        return it == nodes_.end() ? nullptr : &it->second;
    }
    // The error of walking to the parent of `path`: 2 for a missing, 20 for a file on the way.
    int WalkError(const std::string& path) const {
        // The search starts past the leading slash and tests each prefix that ends at a slash:
        // "/a/zz/b" checks "/a" and "/a/zz". The last component is left to the caller.
        std::size_t at = 0;
        while ((at = path.find('/', at + 1)) != std::string::npos) {
            const Node* n = Find(path.substr(0, at));
            if (n == nullptr) return 2;
            if (!n->directory) return 20;
        }
        return 0;
    }
    // Keeps direct children only: for "/a" the prefix is "/a/", and "/a/b/c" drops out because of
    // the slash after it.
    std::vector<std::string> Children(const std::string& dir) const {
        std::vector<std::string> names;
        const std::string prefix = dir == "/" ? "/" : dir + "/";
        for (const auto& [path, node] : nodes_) {
            if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                path.find('/', prefix.size()) == std::string::npos) {
                names.push_back(path.substr(prefix.size()));
            }
        }
        return names;
    }
    std::vector<std::string> Paths(bool directories) const {
        std::vector<std::string> out;
        for (const auto& [path, node] : nodes_) {
            if (node.directory == directories) out.push_back(path);
        }
        return out;
    }
    void Add(const std::string& path, Node node) { nodes_[path] = std::move(node); }
    void Erase(const std::string& path) { nodes_.erase(path); }
    // Renames `from` and all that lies below it: moving "/a" to "/c/b" turns "/a/dd" into
    // "/c/b/dd". New keys are collected apart, so the loop never meets them.
    void Move(const std::string& from, const std::string& to) {
        std::map<std::string, Node> moved;
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            if (it->first == from || Within(it->first, from)) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = nodes_.erase(it);
            } else {
                ++it;
            }
        }
        // merge leaves an existing key as it is, so the target must have been erased beforehand,
        // as Rename does.
        nodes_.merge(moved);
    }

private:
    std::map<std::string, Node> nodes_;
};

struct Config {
    const char* name;
    int sectorCode, clusterCode, mkfsFlags, mountFlags;
    unsigned seed;
};

// Found by googletest when it prints a parameter; a failure then shows the name instead of raw
// bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

class ModelTest : public Testing::VolumeTest, public ::testing::WithParamInterface<Config> {
protected:
    void SetUp() override {
        const Config& c = GetParam();
        rng_.seed(c.seed);
        MakeAndMount(c.sectorCode, c.clusterCode, c.mkfsFlags, c.mountFlags, 40);
        // Taken before anything is created, as the baseline that the leak check at the end of the
        // test compares with.
        ASSERT_EQ(trn_fsstats(vol_, &fresh_), 0);
    }

    // From 0 to n - 1. `n` must not be 0, as n - 1 would wrap round to the largest value.
    std::uint32_t Random(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

    // Five names in existing directories make clashes frequent, which brings out the errors for
    // existing and mistyped targets. "zz" is not among the names, so a parent ending in it is sure
    // to be missing.
    std::string RandomPath() {
        static const char* kNames[] = {"a", "b", "c", "dd", "e.txt"};
        std::vector<std::string> dirs = model_.Paths(true);
        std::string parent = dirs[Random(std::uint32_t(dirs.size()))];
        if (Random(10) == 0) parent += "/zz";  // now and then a parent that is missing
        return (parent == "/" ? "" : parent) + "/" + kNames[Random(5)];
    }
    std::string ExistingPath() {
        std::vector<std::string> all = model_.Paths(false);
        const std::vector<std::string> dirs = model_.Paths(true);
        all.insert(all.end(), dirs.begin() + 1, dirs.end());  // not the root
        // With nothing but the root left, a random path stands in, and the operation is then
        // expected to fail with a missing name.
        return all.empty() ? RandomPath() : all[Random(std::uint32_t(all.size()))];
    }

    // Compares a call's result with the model's expectation.
    void Expect(int result, int expectedError, const std::string& what) {
        if (expectedError == 0) {
            ASSERT_EQ(result, 0) << what << " failed with " << trn_geterrno(vol_);
        } else {
            ASSERT_EQ(result, -1) << what << " should fail with " << expectedError;
            ASSERT_EQ(trn_geterrno(vol_), expectedError) << what;
        }
    }

    void Create() {
        const std::string path = RandomPath();
        const Node* n = model_.Find(path);
        int expected = model_.WalkError(path);
        if (expected == 0 && n != nullptr && n->directory) expected = 21;
        // At most eight handles are kept open; past that the step does nothing.
        if (open_.size() >= 8) return;
        const trn_handle h = trn_creatW(vol_, W(path).c_str(), 0666);
        Expect(h == -1 ? -1 : 0, expected, "create " + path);
        if (h == -1) return;
        // Creating over an existing file empties the same shared content, so handles already open
        // on it see the file cut to nothing while keeping their positions.
        Content content = n != nullptr ? n->content : std::make_shared<std::string>();
        content->clear();
        model_.Add(path, Node{false, content});
        open_.push_back({h, content, 0});
    }

    void WriteSomething(OpenHandle& f) {
        if (Random(4) == 0) {
            // Sector-aligned and long enough to pass the cache now and then.
            f.position = f.position / 512 * 512;
            ASSERT_EQ(trn_lseek(f.handle, LONG(f.position), 0), LONG(f.position));
        }
        const std::uint32_t length = Random(4) == 0 ? Random(24000) : Random(700);
        std::string data(length, '\0');
        for (char& ch : data) ch = char('A' + Random(26));
        ASSERT_EQ(trn_write(f.handle, data.data(), length), int(length)) << trn_geterrno(vol_);
        // A write past the end fills the gap with zeros: with size 100, position 300 and 50 bytes,
        // the content grows to 350 and bytes 100 to 299 are zero.
        if (f.content->size() < f.position + length) f.content->resize(f.position + length, '\0');
        f.content->replace(f.position, length, data);
        f.position += length;
    }

    void OnHandle() {
        if (open_.empty()) return;
        OpenHandle& f = open_[Random(std::uint32_t(open_.size()))];
        switch (Random(5)) {
            case 0:
            case 1:
                WriteSomething(f);
                break;
            case 2: {
                // Up to 2999 bytes past the end. Seeking there doesn't change the size; a later
                // write does.
                const auto target = LONG(Random(std::uint32_t(f.content->size()) + 3000));
                ASSERT_EQ(trn_lseek(f.handle, target, 0), target);
                f.position = std::uint32_t(target);
                break;
            }
            case 3: {
                const auto size = LONG(Random(std::uint32_t(f.content->size() * 3 / 2) + 100));
                ASSERT_EQ(trn_chsize(f.handle, size), 0) << trn_geterrno(vol_);
                const std::uint32_t old = std::uint32_t(f.content->size());
                f.content->resize(std::size_t(size), '\0');
                // Shrinking below this handle's position moves it to the old end: size 1000,
                // position 800, cut to 500 gives position 1000. Other handles on the file stay
                // where they were.
                if (std::uint32_t(size) < old && f.position > std::uint32_t(size)) f.position = old;
                break;
            }
            case 4: {
                std::string buffer(Random(3000), '\0');
                const int n = trn_read(f.handle, buffer.data(), unsigned(buffer.size()));
                // At or past the end nothing is read. The test comes first because substr throws
                // for a start beyond the end; otherwise it cuts the count at the end of the
                // content by itself.
                const std::string expected = f.position >= f.content->size()
                                                 ? std::string()
                                                 : f.content->substr(f.position, buffer.size());
                ASSERT_EQ(n, int(expected.size()));
                ASSERT_EQ(buffer.substr(0, std::size_t(n)), expected);
                f.position += std::uint32_t(n);
                break;
            }
        }
    }

    void Close() {
        if (open_.empty()) return;
        const std::size_t i = Random(std::uint32_t(open_.size()));
        ASSERT_EQ(trn_close(open_[i].handle), 0);
        open_.erase(open_.begin() + std::ptrdiff_t(i));
    }

    void Mkdir() {
        const std::string path = RandomPath();
        int expected = model_.WalkError(path);
        if (expected == 0 && model_.Find(path) != nullptr) expected = 17;
        Expect(trn_mkdirW(vol_, W(path).c_str()), expected, "mkdir " + path);
        if (expected == 0) model_.Add(path, Node{true, nullptr});
    }

    // Only the name goes from the model. A handle open on the file keeps its content, so later
    // reads and writes through it must still work.
    void Remove() {
        const std::string path = ExistingPath();
        const Node* n = model_.Find(path);
        int expected = model_.WalkError(path);
        if (expected == 0) expected = n == nullptr ? 2 : n->directory ? 1 : 0;
        Expect(trn_removeW(vol_, W(path).c_str()), expected, "remove " + path);
        if (expected == 0) model_.Erase(path);
    }

    void Rmdir() {
        const std::string path = ExistingPath();
        const Node* n = model_.Find(path);
        int expected = model_.WalkError(path);
        if (expected == 0) {
            // The order decides which error wins: missing, then not a directory, then not empty.
            expected = n == nullptr ? 2 : !n->directory ? 20 : !model_.Children(path).empty() ? 39 : 0;
        }
        Expect(trn_rmdirW(vol_, W(path).c_str()), expected, "rmdir " + path);
        if (expected == 0) model_.Erase(path);
    }

    // The checks run in the order in which the volume must report them. With "/a" to "/a/zz/b",
    // for instance, the missing parent gives 2 before the move into itself could give 22.
    int RenameError(const std::string& from, const std::string& to) const {
        if (int e = model_.WalkError(from)) return e;
        if (int e = model_.WalkError(to)) return e;
        const Node* a = model_.Find(from);
        if (a == nullptr) return 2;
        if (a->directory && Parent(from) != Parent(to) && (Parent(to) == from || Within(Parent(to), from))) {
            return 22;
        }
        const Node* b = model_.Find(to);
        // Renaming a path to itself succeeds and does nothing. Beyond this point an existing
        // target must be of the same kind and, if a directory, empty.
        if (b == nullptr || from == to) return 0;
        if (a->directory && !b->directory) return 20;
        if (!a->directory && b->directory) return 21;
        if (b->directory && !model_.Children(to).empty()) return 39;
        return 0;
    }

    void Rename() {
        const std::string from = ExistingPath();
        const std::string to = Random(3) == 0 ? ExistingPath() : RandomPath();
        const int expected = RenameError(from, to);
        Expect(trn_renameW(vol_, W(from).c_str(), W(to).c_str()), expected, "rename " + from + " " + to);
        // Stops here when both paths are equal, since the Erase below would otherwise delete the
        // very node to be moved.
        if (expected != 0 || from == to) return;
        model_.Erase(to);
        model_.Move(from, to);
    }

    // Looks at every directory and file by path, also at files that are still open, so data a
    // handle has written must be visible before it is closed.
    void Compare() {
        for (const std::string& dir : model_.Paths(true)) {
            std::vector<std::string> expected = model_.Children(dir);
            std::vector<std::string> actual;
            for (const std::u16string& name : List(W(dir == "/" ? "/*.*" : dir + "/*.*"))) {
                if (name != u"." && name != u"..") actual.emplace_back(name.begin(), name.end());
            }
            // The volume lists entries in its own order; the model's are sorted already.
            std::sort(actual.begin(), actual.end());
            ASSERT_EQ(actual, expected) << "listing of " << dir;
        }
        for (const std::string& path : model_.Paths(false)) {
            ASSERT_EQ(ReadFile(W(path)), *model_.Find(path)->content) << path;
        }
    }

    // The checker reads the host file, so it runs between unmount and mount. Handles don't outlive
    // the mount, and files removed while open have to be closed first.
    void Remount() {
        for (const OpenHandle& f : open_) ASSERT_EQ(trn_close(f.handle), 0);
        open_.clear();
        Unmount();
        ExpectClean();
        Mount(GetParam().mountFlags, 40);
        Compare();
    }

    // Files go first, then directories by falling path length: a child's path is longer than its
    // parent's, so each directory is empty when its turn comes.
    void RemoveEverything() {
        std::vector<std::string> files = model_.Paths(false);
        for (const std::string& f : files) ASSERT_EQ(trn_removeW(vol_, W(f).c_str()), 0) << f;
        std::vector<std::string> dirs = model_.Paths(true);
        std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& d : dirs) {
            if (d == "/") continue;
            ASSERT_EQ(trn_rmdirW(vol_, W(d).c_str()), 0) << d;
        }
    }

    std::mt19937 rng_;
    Model model_;
    std::vector<OpenHandle> open_;
    trn_fsdata fresh_{};
};

TEST_P(ModelTest, RandomOperationsMatchTheModel) {
    for (int step = 0; step < 500; ++step) {
        // Out of 20 the shares are 4 create, 7 handle work, 2 close, 2 mkdir, 1 remove, 1 rmdir
        // and 3 rename. Creation outweighs removal, so the tree doesn't run empty.
        const std::uint32_t op = Random(20);
        if (op < 4) {
            Create();
        } else if (op < 11) {
            OnHandle();
        } else if (op < 13) {
            Close();
        } else if (op < 15) {
            Mkdir();
        } else if (op < 16) {
            Remove();
        } else if (op < 17) {
            Rmdir();
        } else {
            Rename();
        }
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            return;
        }
        Compare();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step;
            return;
        }
        // Remounts after steps 99, 199 and so on, in between leaving up to a hundred steps of
        // cached state to build up.
        if (step % 100 == 99) Remount();
        if (HasFatalFailure()) return;
    }
    Remount();
    // With everything removed, every inode and cluster is free again: nothing leaked.
    for (const OpenHandle& f : open_) trn_close(f.handle);
    open_.clear();
    RemoveEverything();
    trn_fsdata now{};
    ASSERT_EQ(trn_fsstats(vol_, &now), 0);
    EXPECT_EQ(now.free_inodes, fresh_.free_inodes);
    // The root directory keeps the clusters it grew to; everything else is free.
    trn_stat root{};
    ASSERT_EQ(trn_statW(vol_, u"/", &root), 0);
    const std::uint32_t clusterBytes = now.sector_size * now.sectors_per_cluster;
    // Rounds up: a root of 7 entries is 896 bytes, which is 2 clusters of 512. A fresh root
    // already owned one cluster, so only the others are taken off the free count.
    const std::uint32_t rootClusters = (root.size + clusterBytes - 1) / clusterBytes;
    EXPECT_EQ(now.free_clusters, fresh_.free_clusters - (rootClusters - 1));
    Unmount();
    ExpectClean();
}

// Each Config runs as a test of its own with its own seed. The lambda makes its name part of the
// test's name, so names must be unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Volumes, ModelTest,
    ::testing::Values(Config{"WriteThrough512", 3, 1, 0, 0, 1}, Config{"Delayed256Enciphered", 1, 1, 1, 1, 2},
                      Config{"Delayed256Clusters4", 1, 3, 0, 2, 3}, Config{"WriteThrough1024Clusters2", 4, 2, 0, 0, 4},
                      Config{"Delayed512", 3, 1, 0, 1, 5}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brenmoor::ContainerFS
