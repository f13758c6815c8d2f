#pragma once

#include <memory>
#include <string>

#include "base/profilestore.h"

// The profile as an INI file through QSettings: by default
// $XDG_CONFIG_HOME/Vendrel/Merilo.conf (~/.config when unset).
class CQSettingsProfile : public IProfileStore {
public:
    // An empty path means the per-user default.
    explicit CQSettingsProfile(std::string path = std::string());

    int GetProfileInt(const std::string& section, const std::string& name, int def) const override;
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override;
    std::string GetProfileString(const std::string& section, const std::string& name) const override;
    void WriteProfileString(const std::string& section, const std::string& name,
                            const std::string& value) override;
    bool HasValue(const std::string& section, const std::string& name) const override;
    std::string Folder() const override;
    void BeginBatch() override;
    void EndBatch() override;

    // Whether the file can serve as a profile: false, with a German line, for
    // a folder, an unreadable file or one that is not an INI file. A missing
    // file is a problem only when `bMustExist`.
    bool Check(bool bMustExist, std::string& csProblem) const;

    const std::string& Path() const { return m_Path; }
    static std::string DefaultPath();

private:
    // One QSettings for the object's life: a new one per value would parse
    // the whole file again for every value read.
    class QSettings& Settings() const;

    std::string m_Path;
    mutable std::shared_ptr<class QSettings> m_pSettings;
    int m_iBatchDepth = 0;
};
