#pragma once

#include <QDialog>

#include <vector>

#include "sync/runhistory.h"

class QListWidget;
class QPlainTextEdit;

// "Verlauf": the kept runs with their time and summary, newest first; the
// selected run's whole text beside them. Only shows.
class CHistoryDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHistoryDlg(const std::string& folder, QWidget* parent = nullptr);

    QListWidget* RunList() const { return m_pList; }
    QPlainTextEdit* RunText() const { return m_pText; }

private:
    void ShowRun(int row);

    std::vector<RunHistory::SRun> m_Runs;
    QListWidget* m_pList = nullptr;
    QPlainTextEdit* m_pText = nullptr;
};
