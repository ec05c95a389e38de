// File operations on the machine's program directory: splitting and joining the names of a
// job's program files, checking the mounted share, and copying and deleting files there.
#pragma once

#include <string>

namespace zv {

// A path cut at its last separator; Folder keeps that separator ("" when there is none).
struct TPathParts {
  std::string Folder;
  std::string Name;
};

// Splits at the last '\' or '/' ("C:\Jobs\A17\part.iso" -> "C:\Jobs\A17\", "part.iso"), so
// that command files from Windows and from POSIX job folders split alike.
TPathParts SplitProgramPath(const std::string& path);

// The job folder name of a local folder: for "C:\Jobs\A17\" or "/jobs/A17/" -> "A17".
std::string LastFolderName(const std::string& folder);

// Whether a name from a job's file list stays inside its folder: not empty, not absolute
// ("/x", "\x", "\\server\share", drive forms "C:\x" and "C:x"), and no ".." component at
// either separator.
bool IsContainedName(const std::string& name);

// Joins a local folder and a relative name; on POSIX a '\' in the name becomes '/'. A folder
// that already ends with '\' or '/' gets no second separator.
std::string JoinLocalPath(const std::string& folder, const std::string& name);

// Codes of the program folder check; the numbers are the platform error codes that mapping
// the share on Windows reports, so that one alarm text fits both platforms.
inline constexpr int kFolderUsable = 0;
inline constexpr int kFolderDenied = 5;
inline constexpr int kFolderMissing = 53;
inline constexpr int kFolderFailed = 59;

// The mounted share as the module may use it: kFolderUsable; kFolderMissing when it does not
// exist, kFolderDenied when it is not writable or not searchable, kFolderFailed for anything
// else (not a directory, an empty path, ...).
int CheckProgramFolder(const std::string& folder);

// Copies a regular file (never through a symlink) to `to`: written under a temporary name in
// the target's folder and renamed over `to`, so that a reader of the folder sees the old file
// or the whole new one. With `appendBlankLines` CR LF CR LF is added at the end before the
// rename. Answers "" when done, else the reason (the system's error text with the path). A
// failed copy leaves no temporary file behind and `to` as it was.
std::string CopyProgramFile(const std::string& from, const std::string& to, bool appendBlankLines);

// Deletes one file (a symlink itself, never its target; never a directory). Answers whether no
// file is left at `path`, which is true as well when there was none.
bool RemoveProgramFile(const std::string& path);

}  // namespace zv
