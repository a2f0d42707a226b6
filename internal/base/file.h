// Files written safely, paths, folder walks and locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace base {

inline constexpr mode_t kPrivateFile = 0600;  // tokens and keys
inline constexpr mode_t kSharedFile = 0644;
inline constexpr mode_t kFolderMode = 0755;

// Writes a temporary file of its own beside path ("<path>.tmp-XXXXXX",
// made with O_EXCL and given `mode` before any byte lands, whatever the
// umask), fsyncs it, renames it over path and fsyncs the folder.
//
// Promises: a reader of path sees the old content or the new, never a mix; a
// crash leaves one of the two (and perhaps a stray temporary file); two
// writers of one path never tear each other's file: the last rename wins.
// Does not promise an order between concurrent writers, nor that path keeps
// its old mode, owner or links (it becomes a new file).
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = kSharedFile);
// As WriteFileAtomic, through the named temporary file `tmp` (truncated when
// it is there), for files whose temporary name is part of their format; the
// caller keeps other writers away (a lock).
Error WriteFileAtomicVia(const std::string& path, const std::string& tmp, std::string_view data,
                         mode_t mode = kSharedFile);
// As WriteFileAtomicVia, with the bytes written by `write` into the
// temporary file as they are made: a large file is never held whole. An
// error from `write` ends the write; path keeps its old content.
Error WriteFileAtomicVia(const std::string& path, const std::string& tmp,
                         const std::function<Error(Writer&)>& write, mode_t mode = kSharedFile);
// As WriteFileAtomic, with the bytes streamed from r. `sync` false skips the
// fsyncs, for many files that can be fetched again (a crash may then leave an
// empty or partial file, never a half-written one in place of a whole one
// that was read). Returns the bytes written.
Result<int64_t> WriteStreamAtomic(const std::string& path, Reader& r, mode_t mode = kSharedFile,
                                  bool sync = true);
// As WriteFileAtomic, but only when the content differs from what is there.
// Returns whether it wrote.
Result<bool> WriteFileIfChanged(const std::string& path, std::string_view data,
                                mode_t mode = kSharedFile);
// Writes straight into path (for files other programs expect rewritten in place).
Error WriteFileStraight(const std::string& path, std::string_view data, mode_t mode = kSharedFile);

// Reads a whole file; more than `limit` bytes is an error.
Result<std::string> ReadFile(const std::string& path, size_t limit = 64 << 20);
// A state file's content: empty when it is missing or unreadable.
std::string ReadStateFile(const std::string& path, size_t limit = 64 << 20);

// Copies the rest of the open file `in` to the open file `out` from their
// offsets: in the kernel where the file systems allow (copy_file_range,
// which may share blocks), else through a buffer. The paths name the files
// in errors. The one byte loop of every file copy.
Error CopyBytes(int in, int out, const std::string& from, const std::string& to);
// Copies a file's bytes to `to`, created or truncated with `mode` (before
// the umask), in the kernel where the file systems allow (copy_file_range,
// which may share blocks); else through a buffer. `keep_mtime` gives the copy
// the source's modification time, to the nanosecond, as both its access and
// modification time. Nothing is synced.
Error CopyFile(const std::string& from, const std::string& to, mode_t mode = 0666,
               bool keep_mtime = false);

// Creates the folder and its parents (mode 0755); an existing folder is fine.
Error MakeDirs(const std::string& path, mode_t mode = kFolderMode);
// Removes a file or a whole tree, never following links; a missing path is
// fine, one ending in "." or ".." is refused.
Error RemoveAll(const std::string& path);
// Renames, failing with EEXIST when `to` exists (renameat2 RENAME_NOREPLACE).
Error RenameNoReplace(const std::string& from, const std::string& to);
// Renames, replacing `to`.
Error Rename(const std::string& from, const std::string& to);
// fsyncs a file or folder by path.
Error SyncPath(const std::string& path);

// Lexical path cleaning: collapse "//", drop ".", resolve
// ".." against earlier elements, no trailing "/"; "" becomes ".".
std::string CleanPath(std::string_view path);
// Joins with "/" and cleans; empty parts are skipped ("" when both are).
std::string JoinPath(std::string_view a, std::string_view b);
// The last element, trailing slashes dropped: "a/b/" gives "b", "/" gives
// "/", "" gives ".".
std::string BaseName(std::string_view path);
// All but the last element, cleaned: "a/b" gives "a", "b" gives ".".
std::string DirName(std::string_view path);
bool IsAbsPath(std::string_view path);
// The home folder ($HOME, else the password database).
std::string HomeDir();

enum class FileType { kRegular, kDir, kSymlink, kFifo, kOther };

struct FileInfo {
  std::string name;  // last element
  FileType type = FileType::kOther;
  int64_t size = 0;
  int64_t mtime_ms = 0;  // modification time in Unix milliseconds
  int64_t mtime_ns = 0;  // modification time in Unix nanoseconds
  mode_t mode = 0;       // permission bits
  bool is_regular() const { return type == FileType::kRegular; }
  bool is_dir() const { return type == FileType::kDir; }
};

// Facts of the path itself (links not followed) or of its target.
Result<FileInfo> Lstat(const std::string& path);
Result<FileInfo> Stat(const std::string& path);
bool Exists(const std::string& path);  // lstat succeeds

// The entries of a folder sorted by name, links not followed.
Result<std::vector<FileInfo>> ReadDir(const std::string& path);

enum class WalkStep { kContinue, kSkipDir, kStop };
// Walks root in sorted order, depth first, never following links (they are
// reported as kSymlink). fn gets the path relative to root ("a/b.txt") and
// the entry's facts, but not root itself; returning kSkipDir on a folder
// skips its contents, on any other entry the rest of its folder; kStop ends
// the walk without an error. An unreadable root is an error of the walk. An
// unreadable folder below it is one too, unless on_error is given: then it
// gets the folder and the error, and the walk goes on past that folder unless
// it returns kStop (the walk then returns that error).
Error Walk(
    const std::string& root,
    const std::function<WalkStep(const std::string& rel, const FileInfo& info)>& fn,
    const std::function<WalkStep(const std::string& rel, const Error& err)>& on_error = nullptr);

// Sets access and modification time of a file, in Unix milliseconds; the
// second form on an open file (path only names it in the error).
Error SetMtime(const std::string& path, int64_t mtime_ms);
Error SetMtime(int fd, const std::string& path, int64_t mtime_ms);

extern const Error ErrLocked;  // "locked by another holder"

// A whole-file, exclusive, non-blocking advisory lock (flock on a fresh
// descriptor, so a second lock of the same file fails also within one
// process). Held until destroyed or unlocked.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { Unlock(); }
  // Creates the file (with `mode`) when needed; fails with an error that
  // Is(ErrLocked) when it is held.
  static Result<FileLock> TryLock(const std::string& path, mode_t mode = kSharedFile);
  void Unlock();
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Whether another process holds a POSIX record lock on the file that would
// block a write lock over all of it (F_GETLK). The system never reports the
// calling process's own fcntl record locks this way; open-file-description
// locks (F_OFD_SETLK) count, also from this process.
Result<bool> RecordLockHeld(const std::string& path);

}  // namespace base
