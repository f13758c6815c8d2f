#pragma once

#include <map>
#include <string>
#include <utility>

// Per-user profile: named integer and string values grouped in sections.
class IProfileStore {
public:
    virtual ~IProfileStore() = default;
    // The stored number, or `def` when the value is absent or not a number.
    virtual int GetProfileInt(const std::string& section, const std::string& name, int def) const = 0;
    virtual void WriteProfileInt(const std::string& section, const std::string& name, int value) = 0;
    // The stored text, or "" when absent.
    virtual std::string GetProfileString(const std::string& section, const std::string& name) const = 0;
    virtual void WriteProfileString(const std::string& section, const std::string& name,
                                    const std::string& value) = 0;
    virtual bool HasValue(const std::string& section, const std::string& name) const = 0;
    // The folder of the profile's file, against which relative calendar names
    // are read; empty for a profile without a file.
    virtual std::string Folder() const { return std::string(); }
    // Values written between these two reach the file together at the end:
    // a store that rewrites its file per value would make saving a long list
    // quadratic. Pairs nest.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

// One batch for the scope's life.
class CProfileBatch {
public:
    explicit CProfileBatch(IProfileStore& profile) : m_Profile(profile) { m_Profile.BeginBatch(); }
    ~CProfileBatch() { m_Profile.EndBatch(); }
    CProfileBatch(const CProfileBatch&) = delete;
    CProfileBatch& operator=(const CProfileBatch&) = delete;

private:
    IProfileStore& m_Profile;
};

// A profile that lives only in memory.
class CMemoryProfile : public IProfileStore {
public:
    int GetProfileInt(const std::string& section, const std::string& name, int def) const override;
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override;
    std::string GetProfileString(const std::string& section, const std::string& name) const override;
    void WriteProfileString(const std::string& section, const std::string& name,
                            const std::string& value) override;
    bool HasValue(const std::string& section, const std::string& name) const override;

private:
    std::map<std::pair<std::string, std::string>, std::string> m_Values;
};

// The per-user folder of Merilo's profile and key: $XDG_CONFIG_HOME/Vendrel,
// ~/.config/Vendrel when that is unset.
std::string MeriloConfigFolder();

// Parses a whole decimal integer; false for anything else.
bool ParseProfileInt(const std::string& text, int& value);
