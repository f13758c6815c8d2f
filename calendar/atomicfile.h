#pragma once

#include <string>

// Replaces the file at path with content so that it is either the old or the
// new file, never a mix: a temporary file in the same folder is written,
// flushed to disk and renamed over the old one. On failure the old file stays
// as it was, the temporary file is removed, csError holds a German line naming
// the file, and the result is false.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& csError);
