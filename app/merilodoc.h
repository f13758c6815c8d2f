#pragma once

#include <QString>
#include <QStringList>

class IProfileStore;

// The document of the window: holds no data. Saving writes an empty file,
// opening reads nothing; only the file's name is kept for the title.
class CMeriloDoc {
public:
    static constexpr const char* kExtension = "mlo";

    void OnNewDocument() { m_Path.clear(); }
    // False with a German line in `error` when the file cannot be read.
    bool OnOpenDocument(const QString& path, QString& error);
    // False with a German line in `error` when the file cannot be written.
    bool OnSaveDocument(const QString& path, QString& error);

    const QString& PathName() const { return m_Path; }
    // "Unbenannt" until the document has a file.
    QString Title() const;

private:
    QString m_Path;
};

// The recent-file list in the profile section "Recent File List" (File1 is
// the newest).
class CRecentFileList {
public:
    static constexpr int kSize = 4;

    explicit CRecentFileList(IProfileStore& profile);
    const QStringList& Files() const { return m_Files; }
    void Add(const QString& path);
    void Remove(const QString& path);

private:
    void Save();
    IProfileStore* m_pProfile;
    QStringList m_Files;
};
