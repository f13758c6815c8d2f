#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <string>

#include "view/services.h"

// The status pane: shows the view's status text. It appends only the new tail
// so that long runs stay smooth and keeps the newest line in sight. Failure
// lines stand out in red; when a command failed, the pane shows its first
// failure line rather than only the last line.
class CStatusPane : public QPlainTextEdit, public IStatusPane {
    Q_OBJECT
public:
    explicit CStatusPane(QWidget* parent = nullptr);

    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override;
    void StatusCleared() override;
    void FailureAppended(const std::string& line) override;
    // The tail of the status text; `bAfterCr` when the text before it ended
    // with CR.
    void AppendTail(const QByteArray& tail, bool bAfterCr);

    // A command starts: failures are looked for from here on.
    void CommandStarted();
    // A command ended: after a failure its first failure line is scrolled into
    // sight.
    void CommandFinished(bool bOk);
    // Line number of the first failure since the command started, -1 if none.
    int FirstFailureLine() const { return m_iFirstFailure; }
    const QString& FirstFailureText() const { return m_FirstFailureText; }
    bool IsFailureLine(int line) const;

    // The status text as the pane holds it: line ends become LF.
    static QString PaneForm(const std::string& csStatus);
    int FirstVisibleLine() const { return firstVisibleBlock().blockNumber(); }
    int VisibleLineCount() const;
    bool IsLineVisible(int line) const;

protected:
    // A pane that showed its end keeps showing it when it gets smaller.
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_iFirstFailure = -1;
    QString m_FirstFailureText;
};
