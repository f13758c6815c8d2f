#pragma once

#include <string>

// Stored passwords are sealed with libsodium's secretbox under a per-user key
// file; the stored form is the prefix followed by base64(nonce + ciphertext).
inline constexpr const char* kProtectedPasswordPrefix = "enc:v1:";

// $XDG_CONFIG_HOME/Vendrel/Merilo.key (~/.config when unset): next to the
// default profile, but the same key whichever profile file is used.
std::string PasswordKeyPath();

bool IsProtectedPassword(const std::string& stored);

// Makes sure the key exists and may be used, creating it (mode 0600) when it
// is missing. False with a German line otherwise.
bool EnsurePasswordKey(std::string& problem);

// The stored form of a password; an empty password stays empty and needs no
// key. False with a German line when the key cannot be had; `stored` is then
// empty, never the clear password.
bool ProtectPassword(const std::string& clear, std::string& stored, std::string& problem);

// The password of a stored form. A value without the prefix is a clear
// password from an older profile and comes back as it is. False with a
// German line (never naming the password) when a sealed value cannot be
// opened: missing or wrong key, damaged text. `clear` is then empty.
bool OpenPassword(const std::string& stored, std::string& clear, std::string& problem);
