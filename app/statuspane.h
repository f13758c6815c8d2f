#pragma once

#include <QColor>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <string>

#include "view/services.h"

// Colours for failures and warnings that stay readable on the palette's
// background: dark on a light one, light on a dark one.
namespace StatusColours {
QColor Failure(const QPalette& palette, QPalette::ColorRole background = QPalette::Base);
QColor Warning(const QPalette& palette, QPalette::ColorRole background = QPalette::Base);
// WCAG contrast ratio of two colours, 1 to 21.
double Contrast(const QColor& a, const QColor& b);
} // namespace StatusColours

// The status pane: shows the view's status text. It appends only the new tail
// so that long runs stay smooth and keeps the newest line in sight. Lines
// wrap at the pane's width. Progress dots fill at most one line after the
// text they follow; the progress bar carries the rest. Failure lines stand
// out in red, taken to fit the palette; when a command failed, the pane shows its first failure line
// rather than only the last line.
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
    // Progress dots and the breaks of full dot lines.
    void AppendProgress(const QByteArray& tail);
    // Dots shown after one text: one dot line of the view.
    static constexpr int kMaxDots = 61;

    // A command starts: failures are looked for from here on.
    void CommandStarted();
    // A command ended: after a failure its first failure line is scrolled into
    // sight.
    void CommandFinished(bool bOk);
    // After a preview: its first listed entry in sight, below the heading of
    // its list; false (and the end kept in sight) when nothing is listed.
    bool ShowFirstListing();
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
    // A new look recolours the marked lines.
    void changeEvent(QEvent* event) override;

private:
    void Recolour();
    int m_iDots = 0;
    int m_iFirstFailure = -1;
    QString m_FirstFailureText;
};
