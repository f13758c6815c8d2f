/*
 * Keeps profile values in an INI file through one QSettings that is opened at first use. Outside a
 * batch each read first syncs with the file and each write is synced straight after; inside a
 * batch, syncing waits for the outermost EndBatch. Integers are stored as text and take the same
 * path as strings.
 */
#include "settings/platform/qsettingsprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>

namespace {
// QSettings takes the slash as the group separator, so section "A" and name "B" become B under
// [A].
QString Key(const std::string& section, const std::string& name)
{
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
}
} // namespace

std::string CQSettingsProfile::DefaultPath()
{
    return MeriloConfigFolder() + "/Merilo.conf";
}

CQSettingsProfile::CQSettingsProfile(std::string path) : m_Path(path.empty() ? DefaultPath() : std::move(path))
{
}

int CQSettingsProfile::GetProfileInt(const std::string& section, const std::string& name, int def) const
{
    const std::string text = GetProfileString(section, name);
    int value = def;
    // A missing key reads as empty text, so HasValue tells it apart from a stored value. Missing
    // or unparsable both give `def`.
    if (!HasValue(section, name) || !ParseProfileInt(text, value))
        return def;
    return value;
}

void CQSettingsProfile::WriteProfileInt(const std::string& section, const std::string& name, int value)
{
    WriteProfileString(section, name, std::to_string(value));
}

QSettings& CQSettingsProfile::Settings() const
{
    // The member is mutable so that the const getters can open the file on first use too.
    if (!m_pSettings)
        m_pSettings = std::make_shared<QSettings>(QString::fromStdString(m_Path), QSettings::IniFormat);
    return *m_pSettings;
}

std::string CQSettingsProfile::GetProfileString(const std::string& section, const std::string& name) const
{
    QSettings& settings = Settings();
    // Another process may have written since; inside a batch a sync would
    // write the file out early.
    if (m_iBatchDepth == 0)
        settings.sync();
    return settings.value(Key(section, name)).toString().toStdString();
}

void CQSettingsProfile::WriteProfileString(const std::string& section, const std::string& name,
                                           const std::string& value)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(m_Path)).absolutePath());
    QSettings& settings = Settings();
    settings.setValue(Key(section, name), QString::fromStdString(value));
    if (m_iBatchDepth == 0)
        settings.sync();
}

void CQSettingsProfile::BeginBatch()
{
    ++m_iBatchDepth;
}

void CQSettingsProfile::EndBatch()
{
    // Batches nest: from depth 2 the first call only counts down, the second syncs. The > 0 test
    // keeps an unmatched call from pushing the depth below zero, where the == 0 tests elsewhere
    // would stop syncing.
    if (m_iBatchDepth > 0 && --m_iBatchDepth == 0)
        Settings().sync();
}

bool CQSettingsProfile::HasValue(const std::string& section, const std::string& name) const
{
    QSettings& settings = Settings();
    if (m_iBatchDepth == 0)
        settings.sync();
    return settings.contains(Key(section, name));
}

std::string CQSettingsProfile::Folder() const
{
    return QFileInfo(QString::fromStdString(m_Path)).absolutePath().toStdString();
}

bool CQSettingsProfile::Check(bool bMustExist, std::string& csProblem) const
{
    const QFileInfo file(QString::fromStdString(m_Path));
    if (!file.exists()) {
        if (bMustExist)
            csProblem = "Die Profildatei " + m_Path + " gibt es nicht.";
        return !bMustExist;
    }
    if (file.isDir()) {
        csProblem = "Das Profil " + m_Path + " ist ein Ordner, keine Datei.";
        return false;
    }
    QFile content(file.absoluteFilePath());
    if (!file.isFile() || !content.open(QIODevice::ReadOnly)) {
        csProblem = "Die Profildatei " + m_Path + " kann nicht gelesen werden.";
        return false;
    }
    // Only the first 1048576 bytes are searched for NUL, so a huge file is not loaded whole.
    const QByteArray bytes = content.read(1 << 20);
    QSettings settings(QString::fromStdString(m_Path), QSettings::IniFormat);
    // QSettings takes almost anything as INI; text with no value in it, or
    // with NUL bytes, is not a profile that was meant.
    const bool bBinary = bytes.contains('\0');
    // An empty or blank file passes as a profile without values. Text that yields no key at all is
    // refused.
    if (settings.status() != QSettings::NoError || bBinary ||
        (!bytes.trimmed().isEmpty() && settings.allKeys().isEmpty())) {
        csProblem = "Die Profildatei " + m_Path + " ist keine lesbare INI-Datei.";
        return false;
    }
    return true;
}
