// Folders and file names as the platform writes them.
#pragma once

#include <string>

namespace zv {

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
// A path splits into folder and name at either separator: Windows accepts both.
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr char kPathSep = '/';
inline constexpr const char* kPathSeparators = "/";
#endif

std::string IncludeTrailingSeparator(const std::string& folder);
std::string JoinPath(const std::string& folder, const std::string& name);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// A regular file that this process may run.
bool IsExecutableFile(const std::string& path);
std::string ExtractFileDir(const std::string& path);  // without the trailing separator
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);  // ".ini", or "" without one
// A path that names its folder itself (Windows: holds ":\"; POSIX: starts with "/").
bool IsFullPath(const std::string& path);

// The product's base folder. Windows: the default value of "Software\Marrowby\Paths" under
// the local machine's root (the 32-bit view), else "C:\Marrowby Software". Elsewhere: the
// environment variable MARROWBY_BASE, else "/opt/Marrowby Software". An empty value counts as
// none. No trailing separator is promised.
std::string BaseFolder();

#ifdef _WIN32
// The base folder as the default value of `subKey` below `rootKey` (an HKEY) says it, else
// "C:\Marrowby Software": BaseFolder() asks HKEY_LOCAL_MACHINE. The key is only read, never
// created; a REG_EXPAND_SZ value comes with its variables expanded.
std::string BaseFolderFromRegistry(void* rootKey, const std::string& subKey);
#endif

// File name of the cell's history viewer, in the cell controller's program folder.
std::string HistoryViewerFileName();
// The remote-access viewer a unit starts with until its "Remote Access" setting says
// otherwise (none on POSIX; the usual viewer's place on Windows).
std::string DefaultRemoteViewer();
// File name of the indexer (rotary table) library on this platform.
std::string IndexerLibraryFileName();
// Folder of the indexer library below the controls folder, with a trailing separator.
std::string IndexerLibrarySubPath();

}  // namespace zv
