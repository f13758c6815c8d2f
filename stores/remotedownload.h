#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Fetches a remote file into a temporary file of its own beside `local`;
// `tempPath` names it when the result is empty, else the result is the German
// reason. `fetch` writes to the descriptor and returns its reason or empty.
// The folders made for it are removed again when the download fails.
std::string DownloadToTemp(const std::function<std::string(int fd)>& fetch, const std::filesystem::path& local,
                           std::string& tempPath);

// The same into memory: nothing is written to any folder.
std::string DownloadToMemory(const std::function<std::string(int fd)>& fetch, std::int64_t iMax, std::string& content);
