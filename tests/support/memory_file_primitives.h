// File primitives over an in-memory tree, so the rules of the served tree
// can be tested on any layout, links and odd names included, without a disk.
// Paths are absolute ("/work/C/A.TXT") or relative to `cwd`.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/file_primitives.h"

namespace comdrive::testing {

// Keeps the whole tree in one sorted map from absolute path to node, so a folder's entries are
// found by path prefix and not by lists of children. A Folder handle is an index into folders_,
// which holds the path the folder was opened at; calls join that path with a name and look the
// result up. Adding, removing or renaming an entry bumps its parent's version, which changes the
// stamp given by List and StatFolder. Streams handed out are temporary files of their own, tied to
// a node only by the path kept in openPaths.
class MemoryFilePrimitives : public FilePrimitives {
 public:
  struct Node {
    EntryKind kind = EntryKind::File;
    std::string content;
    std::string target;  // a link's target, absolute
    std::int64_t modified = 1'000'000'000;
    bool writable = true;
    std::int64_t version = 0;  // of a directory: bumped by every change in it
  };

  // The root has to be there from the start: Parents looks for slashes from the second character
  // on and so never makes "/".
  MemoryFilePrimitives() { nodes["/"] = Make(EntryKind::Directory); }

  // Building the tree; parents are made as needed.
  void File(const std::string& path, const std::string& content = "") {
    Parents(path);
    nodes[path] = Make(EntryKind::File);
    nodes[path].content = content;
    Touch(Parent(path));
  }
  void Dir(const std::string& path) {
    Parents(path);
    // A folder already at this path gets a fresh node with version 0; its entries stay, being
    // nodes of their own.
    nodes[path] = Make(EntryKind::Directory);
    Touch(Parent(path));
  }
  // The target need not exist, since it is looked up only when Resolve follows the link. A
  // relative one would be taken from `cwd`, not from the link's folder.
  void Link(const std::string& path, const std::string& target) {
    Parents(path);
    Node n = Make(EntryKind::Link);
    n.target = target;
    nodes[path] = n;
    Touch(Parent(path));
  }
  // Drops this one node, whatever its kind, without the checks of Remove and RemoveFolder; nodes
  // below a folder stay in the map.
  void Erase(const std::string& path) {
    nodes.erase(path);
    Touch(Parent(path));
  }
  bool Has(const std::string& path) const { return nodes.count(path) != 0; }

  FsResult OpenRoot(const std::string& path, Folder& out, std::string& canonical) override {
    // Counted before the checks, so failed attempts count too; `folderOpens` and `lists` work the
    // same way.
    ++rootOpens;
    std::string p;
    // An empty path means `cwd`. Links are followed to the end, so `canonical` is where a linked
    // root really lies: with "/work/L" leading to "/data", opening "L" gives "/data".
    if (!Resolve(path.empty() ? "." : path, true, p)) return Failed(FsFailure::NotFound);
    if (nodes[p].kind != EntryKind::Directory) return Failed(FsFailure::NotDirectory);
    canonical = p;
    out = HoldPath(p);
    return FsResult{};
  }
  FsResult OpenFolder(const Folder& parent, const std::string& name, Folder& out) override {
    ++folderOpens;
    std::string p = Child(parent, name);
    auto it = nodes.find(p);
    if (it == nodes.end()) return Failed(FsFailure::NotFound);
    // Links are not followed here: even one that leads to a folder fails as NotDirectory, and
    // LinkTarget tells where it goes.
    if (it->second.kind != EntryKind::Directory) return Failed(FsFailure::NotDirectory);
    out = HoldPath(p);
    return FsResult{};
  }
  FsResult List(const Folder& dir, std::vector<HostEntry>& entries, DirStamp& stamp, bool& settled) override {
    ++lists;
    const std::string& d = folders_[static_cast<std::size_t>(dir.Handle())];
    if (!nodes.count(d)) return Failed(FsFailure::NotFound);
    entries.clear();
    std::string prefix = d == "/" ? "/" : d + "/";
    for (const auto& [path, node] : nodes) {
      // With "/work/C" the prefix is "/work/C/": "/work/CD" does not match, "/work/C/A.TXT" gives
      // "A.TXT", and "/work/C/SUB/X" is dropped by the next test because a slash follows the
      // prefix.
      if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
      if (path.find('/', prefix.size()) != std::string::npos) continue;
      entries.push_back(Entry(path.substr(prefix.size()), node));
      if (shortNames.count(path)) entries.back().shortName = shortNames[path];
    }
    stamp = Stamp(d);
    // The stamp rests on a counter, not a clock, so two changes in quick succession still give
    // different stamps.
    settled = true;
    return FsResult{};
  }
  FsResult StatFolder(const Folder& dir, HostEntry& self, DirStamp& stamp) override {
    const std::string& d = folders_[static_cast<std::size_t>(dir.Handle())];
    if (!nodes.count(d)) return Failed(FsFailure::NotFound);
    self = Entry("", nodes[d]);
    stamp = Stamp(d);
    return FsResult{};
  }
  FsResult Stat(const Folder& dir, const std::string& name, HostEntry& entry) override {
    std::string p = Child(dir, name);
    if (!nodes.count(p)) return Failed(FsFailure::NotFound);
    entry = Entry(name, nodes[p]);
    return FsResult{};
  }
  FsResult LinkTarget(const Folder& dir, const std::string& name, std::string& target) override {
    std::string p = Child(dir, name);
    if (!nodes.count(p) || nodes[p].kind != EntryKind::Link) return Failed(FsFailure::NotFound);
    target = nodes[p].target;
    return FsResult{};
  }
  // Creating refuses a name that is taken, Writing empties the file or makes it, and the other
  // modes need it to be there. The caller closes the stream. One opened for reading holds a copy
  // of the content; any other starts empty, and what is written to it is not put back into the
  // node.
  FsResult OpenFile(const Folder& dir, const std::string& name, OpenFor mode, std::FILE*& out) override {
    out = nullptr;
    const bool forWrite = mode != OpenFor::Reading;
    std::string p = Child(dir, name);
    if (mode == OpenFor::Creating && nodes.count(p)) return Failed(FsFailure::Exists);
    if (!nodes.count(p)) {
      const bool makes = mode == OpenFor::Writing || mode == OpenFor::Creating;
      // The folder is checked first because File makes missing parents, which would bring an
      // erased folder back.
      if (!makes || !nodes.count(folders_[static_cast<std::size_t>(dir.Handle())])) {
        return Failed(FsFailure::NotFound);
      }
      File(p);
    }
    // A link is refused here as well, under the same failure as a folder.
    if (nodes[p].kind != EntryKind::File) return Failed(FsFailure::IsDirectory);
    if (forWrite) {
      if (mode == OpenFor::Writing) nodes[p].content.clear();
      opened.push_back("w " + p);
    } else {
      opened.push_back("r " + p);
    }
    out = std::tmpfile();
    // Closing a stream leaves its entry; a later stream at the same address overwrites it.
    openPaths[out] = p;
    if (!forWrite) {
      std::fwrite(nodes[p].content.data(), 1, nodes[p].content.size(), out);
      std::rewind(out);
    }
    return FsResult{};
  }
  FsResult Remove(const Folder& dir, const std::string& name) override {
    std::string p = Child(dir, name);
    if (!nodes.count(p)) return Failed(FsFailure::NotFound);
    if (nodes[p].kind == EntryKind::Directory) return Failed(FsFailure::IsDirectory);
    nodes.erase(p);
    Touch(Parent(p));
    return FsResult{};
  }
  FsResult RemoveFolder(const Folder& dir, const std::string& name) override {
    std::string p = Child(dir, name);
    if (!nodes.count(p)) return Failed(FsFailure::NotFound);
    if (nodes[p].kind != EntryKind::Directory) return Failed(FsFailure::NotDirectory);
    for (const auto& [path, node] : nodes) {
      // The added slash keeps "/C/SUB2" from counting as something inside "/C/SUB".
      if (path != p && path.rfind(p + "/", 0) == 0) return Failed(FsFailure::Other);
    }
    nodes.erase(p);
    Touch(Parent(p));
    return FsResult{};
  }
  FsResult Rename(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                  const std::string& toName) override {
    std::string f = Child(fromDir, fromName);
    std::string t = Child(toDir, toName);
    if (!nodes.count(f)) return Failed(FsFailure::NotFound);
    if (nodes.count(t)) return Failed(FsFailure::Exists);
    if (!nodes.count(Parent(t))) return Failed(FsFailure::NotFound);
    // The moved nodes are collected apart and inserted after the loop, so the loop never meets
    // them. For "/C/A" to "/C/B", "/C/A/X.TXT" becomes "/C/B/X.TXT", while "/C/AB" stays.
    std::map<std::string, Node> moved;
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (it->first == f || it->first.compare(0, f.size() + 1, f + "/") == 0) {
        moved[t + it->first.substr(f.size())] = it->second;
        it = nodes.erase(it);
      } else {
        ++it;
      }
    }
    nodes.insert(moved.begin(), moved.end());
    Touch(Parent(f));
    Touch(Parent(t));
    return FsResult{};
  }
  FsResult Replace(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                   const std::string& toName) override {
    std::string f = Child(fromDir, fromName);
    std::string t = Child(toDir, toName);
    if (!nodes.count(f) || !nodes.count(t)) return Failed(FsFailure::NotFound);
    if (nodes[f].kind != EntryKind::File || nodes[t].kind != EntryKind::File) return Failed(FsFailure::IsDirectory);
    Node kept = nodes[t];
    nodes[t] = nodes[f];
    // Content and time come from the replacing file; only the write permission of the replaced one
    // is kept.
    nodes[t].writable = kept.writable;
    nodes.erase(f);
    Touch(Parent(f));
    Touch(Parent(t));
    return FsResult{};
  }
  FsResult StillNamed(std::FILE* f, const Folder& dir, const std::string& name, bool& named) override {
    // Paths are compared, not file identity. Rename leaves openPaths alone, so right after one
    // neither the old nor the new name matches.
    named = openPaths.count(f) != 0 && nodes.count(Child(dir, name)) != 0 && Child(dir, name) == openPaths[f];
    return FsResult{};
  }
  FsResult MakeDirectory(const Folder& dir, const std::string& name) override {
    std::string p = Child(dir, name);
    if (nodes.count(p)) return Failed(FsFailure::Exists);
    // Checked here because Dir would quietly make the missing parent.
    if (!nodes.count(Parent(p))) return Failed(FsFailure::NotFound);
    Dir(p);
    return FsResult{};
  }
  FsResult SetModified(std::FILE* f, std::int64_t seconds) override {
    if (!openPaths.count(f) || !nodes.count(openPaths[f])) return Failed(FsFailure::NotFound);
    if (refuseTimes) return Failed(FsFailure::NoPermission);
    nodes[openPaths[f]].modified = seconds;
    return FsResult{};
  }
  FsResult SetEntryModified(const Folder& dir, const std::string& name, std::int64_t seconds) override {
    std::string p = Child(dir, name);
    if (!nodes.count(p)) return Failed(FsFailure::NotFound);
    if (refuseTimes) return Failed(FsFailure::NoPermission);
    nodes[p].modified = seconds;
    return FsResult{};
  }
  const char* NewNameProblem(const std::string&) const override { return nullptr; }
  const char* Describe(const FsResult&) override { return "memory"; }

  // Sorted by path, so List gives the names of a folder in byte order.
  std::map<std::string, Node> nodes;
  // SetEntryModified obeys it too; in both, a missing file is reported first.
  bool refuseTimes = false;  // SetModified fails as a host refusing the change would
  // The short names a file system keeps beside long names, by path.
  std::map<std::string, std::string> shortNames;
  std::string cwd = "/work";
  // Successful opens in order, as "r " or "w " and the path.
  std::vector<std::string> opened;
  std::map<std::FILE*, std::string> openPaths;  // where each stream handed out was opened
  std::vector<std::string> folders_;              // by handle
  int lists = 0;
  int rootOpens = 0;
  int folderOpens = 0;  // folders opened below a root: one per step of a walk

 protected:
  // Nothing to release: folders_ only grows, so an index is never given out twice.
  void CloseFolder(std::intptr_t) override {}

 private:
  static FsResult Failed(FsFailure f) { return FsResult{f, 0}; }
  // A held folder is the path it was opened at.
  Folder HoldPath(const std::string& path) {
    folders_.push_back(path);
    return Hold(static_cast<std::intptr_t>(folders_.size() - 1));
  }
  // The name is appended as it stands; "." and ".." are folded only in Resolve.
  std::string Child(const Folder& dir, const std::string& name) const {
    const std::string& d = folders_[static_cast<std::size_t>(dir.Handle())];
    return d == "/" ? "/" + name : d + "/" + name;
  }
  static Node Make(EntryKind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  // The parent of "/" is "/", so ".." cannot climb above the root.
  static std::string Parent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  std::string Absolute(const std::string& path) const { return path[0] == '/' ? path : cwd + "/" + path; }
  // For "/work/C/A.TXT" this makes "/work" and "/work/C"; nodes already there are left alone,
  // whatever their kind.
  void Parents(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      if (!nodes.count(path.substr(0, at))) nodes[path.substr(0, at)] = Make(EntryKind::Directory);
    }
  }
  void Touch(const std::string& dir) {
    // Without the test, indexing the map would create a plain file node at a missing path.
    if (nodes.count(dir)) ++nodes[dir].version;
  }
  DirStamp Stamp(const std::string& p) {
    return DirStamp{1, std::hash<std::string>{}(p), nodes[p].version, 0};
  }
  static HostEntry Entry(const std::string& name, const Node& n) {
    HostEntry e;
    e.name = name;
    e.kind = n.kind;
    e.size = n.content.size();
    e.modified = n.modified;
    e.writable = n.writable;
    e.described = true;
    return e;
  }
  // The absolute path with "." and ".." folded and links followed (the last
  // one only when `follow`); false when some component does not exist.
  bool Resolve(const std::string& path, bool follow, std::string& out, int depth = 0) {
    // Ends the walk when links lead round in a circle.
    if (depth > 20) return false;
    std::string abs = Absolute(path);
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the end so that the last part is stored too; empty parts, as from "//",
    // are dropped.
    for (std::size_t i = 0; i <= abs.size(); ++i) {
      if (i == abs.size() || abs[i] == '/') {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += abs[i];
      }
    }
    std::string cur = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        // Taken from the path reached so far, links already followed: with "/L" leading to "/x/y",
        // "/L/.." is "/x".
        cur = Parent(cur);
        continue;
      }
      std::string next = cur == "/" ? "/" + parts[i] : cur + "/" + parts[i];
      auto it = nodes.find(next);
      if (it == nodes.end()) return false;
      bool last = i + 1 == parts.size();
      if (it->second.kind == EntryKind::Link && (!last || follow)) {
        if (!Resolve(it->second.target, true, next, depth + 1)) return false;
      }
      cur = next;
    }
    out = cur;
    return true;
  }
};

}  // namespace comdrive::testing
