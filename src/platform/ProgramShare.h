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

// The folder where a unit's program files are copied and deleted, from its settings "File
// Path" (the program directory's network name) and "Local Program Path": on Windows the
// network name itself; on POSIX, where the system mounts the share, the local path.
std::string ProgramFolderOf(const std::string& filePath, const std::string& localProgramPath);

// Makes the program folder (as ProgramFolderOf gives it) reachable, answering 0 or a code:
// on Windows the folder is connected to the drive `driveLetter` + ":" for this session only
// (not remembered for the next logon), without its trailing backslash, as `user` with
// `password`, and the answer is the system's (85: the drive letter is already in use); on POSIX
// the answer is CheckProgramFolder(folder), user and password unused.
int ConnectProgramShare(const std::string& driveLetter, const std::string& folder,
                        const std::string& user, const std::string& password);
// The system's answer when the drive letter is connected already (ERROR_ALREADY_ASSIGNED).
inline constexpr int kDriveAlreadyAssigned = 85;
// Ends the drive connection of `driveLetter` without forcing it, whatever the outcome (POSIX:
// nothing).
void DisconnectProgramShare(const std::string& driveLetter);

// Codes of the program folder check; the numbers are the platform error codes that mapping
// the share on Windows reports, so that one alarm text fits both platforms.
inline constexpr int kFolderUsable = 0;
inline constexpr int kFolderDenied = 5;
inline constexpr int kFolderMissing = 53;
inline constexpr int kFolderFailed = 59;

// The mounted share as the module may use it: kFolderUsable; kFolderMissing when it does not
// exist, kFolderDenied when it is not writable or not searchable (Windows: when it cannot be
// looked at; whether it is writable shows at the first copy), kFolderFailed for anything else
// (not a directory, an empty path, ...).
int CheckProgramFolder(const std::string& folder);

// Copies a regular file (never through a symlink or another reparse point) to `to`: written
// under a temporary name in the target's folder and renamed over `to`, so that a reader of the
// folder sees the old file or the whole new one. The copy is never read-only, so that the next
// copy can replace it and the clean-up can delete it. With `appendBlankLines` CR LF CR LF is added
// at the end before the rename. Answers "" when done, else the reason (the system's error text with
// the path). A failed copy leaves no temporary file behind and `to` as it was.
std::string CopyProgramFile(const std::string& from, const std::string& to, bool appendBlankLines);

// Deletes one file (a symlink itself, never its target; never a directory). Answers whether no
// file is left at `path`, which is true as well when there was none.
bool RemoveProgramFile(const std::string& path);

}  // namespace zv
