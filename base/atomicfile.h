#pragma once

#include <string>

// Replaces the file at path with content so that it is either the old or the
// new file, never a mix: a temporary file in the same folder is written,
// flushed to disk and renamed over the old one. A path that is a symbolic link
// keeps the link: its target is replaced, in the target's folder. On failure
// the old file stays as it was, the temporary file is removed, csError holds a
// German line naming the file, and the result is false.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& csError);

// A German reason for an errno value of a file operation ("keine Berechtigung").
std::string FileErrorReason(int error);

// The file a path names once symbolic links of its last part are followed
// (also when the last target does not exist yet).
std::string ResolveFileLinks(const std::string& path);

// The name part of Merilo's temporary files: "." + name + this + 6 characters.
inline constexpr const char* kMeriloTempInfix = ".~merilo~";

// Creates Merilo's temporary file for `target` in target's folder,
// "." + name + ".~merilo~" + 6 characters, mode 0600, and holds a lock on it
// for as long as the descriptor is open. Returns the descriptor, or -1 with
// errno set.
int CreateMeriloTempFile(const std::string& target, std::string& tempPath);

// Removes Merilo's temporary files in target's folder (for any file) that no
// running process holds: those a killed run left behind.
void RemoveStaleMeriloTempFiles(const std::string& target);
