// The Windows rules for names, once: how names compare, how "." and ".."
// and the dots and blanks at the end of a name are taken, which names are
// devices, and how long a path may be. On single-byte Windows-1252 strings,
// without asking the system, so that the run, the checker, the manifest and
// the stand-in agree on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace winpath {

// MAX_PATH, with its NUL.
inline constexpr std::size_t kMaxPath = 260;
// What CreateDirectoryA takes: MAX_PATH less 12 for a file name below it.
inline constexpr std::size_t kMaxFolderPath = kMaxPath - 12;

// The letter as the file system compares it: the lower case of a
// Windows-1252 letter (A-Z, and the accented ones), every other byte as is.
char FoldChar(char c);
std::string Fold(std::string_view text);
bool SameName(std::string_view a, std::string_view b);
// Ordered by the folded bytes, a prefix first.
bool LessName(std::string_view a, std::string_view b);
bool StartsWithName(std::string_view text, std::string_view prefix);

bool IsSeparator(char c);
// * and ? against one name, case-blind, as a file search matches them; a
// trailing ".*" also takes a name without a dot ("name.*", "*.*").
bool MatchesPattern(std::string_view pattern, std::string_view name);
// None of the separators at its end.
std::string WithoutTrailingSeparators(std::string path);

// A name Windows takes for a device in any folder: CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, whatever follows a dot or a colon,
// and with blanks before it ("nul .txt").
bool IsDeviceName(std::string_view name);

// The path as Windows names it before it looks (GetFullPathNameA, without
// the current directory): "\" between components, "." and ".." taken by name
// and never above the drive or the share, a dot at the end of a folder's name
// and the dots and blanks at the end of the last one dropped, a device as
// "\\.\NAME". A separator at its end stays. A relative path stays relative,
// with the ".." that climb above where it starts.
std::string Resolved(std::string_view path);
// The same without the devices: what a name would be on a disk that holds
// any name, as the stand-in's, and what the checker keys places by.
std::string ResolvedNames(std::string_view path);

// The place a path names, as spelled: resolved, no separator at its end.
std::string Place(std::string_view path);
// What tells two paths apart: the place, folded (as long as the place).
std::string Key(std::string_view path);
bool SamePath(std::string_view a, std::string_view b);
// Whether the key `path` is the key `folder` or below it.
bool IsUnder(std::string_view path, std::string_view folder);

}  // namespace winpath
