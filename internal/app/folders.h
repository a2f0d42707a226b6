// Plain folder work the hub shares: free names for new folders, moves that
// never lose a world, tree copies, and where Prism Launcher is installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace app {

// A folder name free in `parent`, made from `name`: white space trimmed from
// both ends; "/", "\", ":", "*", "?", '"', "<", ">", "|" and control
// characters (below U+0020) replaced by "_"; "", "." and ".." become
// "World". The first of name, "name (2)", "name (3)", ... that parent lacks
// (anything but "no such entry" counts as taken); fails after 1,000 taken
// names.
base::Result<std::string> freeFolder(const std::string& parent, const std::string& name);

// Moves a folder to `to`, which must not exist ("<to> is there already").
// Renames when it can; when that fails with the source still there (another
// file system), copies the tree (copyTree) and only then removes the source,
// returning the removal's result. A failed copy removes what it copied and
// leaves the source as it was; so does a tree holding a symbolic link, pipe,
// socket or device, which the copy could not carry.
base::Error moveDir(const std::string& from, const std::string& to);

// Copies the tree at `from` into `to` (made with its parents): folders with
// mode 0755, regular files with mode 0666 before the umask and the source's
// modification time as both their access and modification time. Symbolic
// links, pipes, sockets and devices are left out. The first error ends the
// copy and is returned; what was copied so far stays. A target inside the
// source is refused.
base::Error copyTree(const std::string& from, const std::string& to);

// The program that starts Prism Launcher, as a one-element list, or an empty
// list when it is not installed. `instance_dir` is not looked at.
// Replaceable by tests.
extern std::function<std::vector<std::string>(const std::string& instance_dir)> findPrism;

}  // namespace app
