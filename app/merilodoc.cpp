/*
 * Checks that a document's file can be opened or written, remembers its path, and keeps the recent
 * files in the profile store. A failed open or save leaves the former path and title in place. The
 * recent list is read once on construction; Add and Remove change it in memory and write it back
 * through Save.
 */
#include "app/merilodoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/profilestore.h"

namespace {
const char* const kRecentSection = "Recent File List";

// Slots count from 0, keys from 1: slot 0 is "File1".
std::string RecentKey(int i)
{
    return "File" + std::to_string(i + 1);
}
} // namespace

bool CMeriloDoc::OnOpenDocument(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Die Datei „%1“ kann nicht geöffnet werden.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    m_Path = QFileInfo(path).absoluteFilePath();
    return true;
}

bool CMeriloDoc::OnSaveDocument(const QString& path, QString& error)
{
    QSaveFile file(path);
    // QSaveFile replaces the file only in commit, so a failure leaves the old one untouched.
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        error = QStringLiteral("Die Datei „%1“ kann nicht gespeichert werden.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    m_Path = QFileInfo(path).absoluteFilePath();
    return true;
}

QString CMeriloDoc::Title() const
{
    return m_Path.isEmpty() ? QStringLiteral("Unbenannt") : QFileInfo(m_Path).fileName();
}

CRecentFileList::CRecentFileList(IProfileStore& profile) : m_pProfile(&profile)
{
    for (int i = 0; i < kSize; ++i) {
        const std::string file = m_pProfile->GetProfileString(kRecentSection, RecentKey(i));
        // Empty slots close up: with only File1 and File3 set, the list has two entries.
        if (!file.empty())
            m_Files.append(QString::fromStdString(file));
    }
}

void CRecentFileList::Add(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Keeps a known file from being listed twice: A, B, C, D becomes C, A, B, D when C is added,
    // and E, A, B, C when E is.
    m_Files.removeAll(absolute);
    m_Files.prepend(absolute);
    while (m_Files.size() > kSize)
        m_Files.removeLast();
    Save();
}

void CRecentFileList::Remove(const QString& path)
{
    // Compared as given, so pass the path as Files() holds it.
    m_Files.removeAll(path);
    Save();
}

void CRecentFileList::Save()
{
    // Slots past the end are written empty, or a removed entry would come back at the next start.
    for (int i = 0; i < kSize; ++i)
        m_pProfile->WriteProfileString(kRecentSection, RecentKey(i),
                                       i < m_Files.size() ? m_Files.at(i).toStdString() : std::string());
}
