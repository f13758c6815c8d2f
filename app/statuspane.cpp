#include "app/statuspane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <string_view>

CStatusPane::CStatusPane(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("statusPane"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // White under every application look; the text keeps a dark colour so it
    // stays readable under the dark one.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &CStatusPane::AllowLastLineOnTop);
}

QString CStatusPane::PaneForm(const std::string& csStatus)
{
    QString text = QString::fromUtf8(csStatus.data(), static_cast<qsizetype>(csStatus.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void CStatusPane::StatusAppended(const std::string& csStatus, std::size_t appendedFrom)
{
    if (appendedFrom > csStatus.size())
        appendedFrom = csStatus.size();
    std::string_view tail(csStatus);
    tail.remove_prefix(appendedFrom);
    // A CR at the end of the previous tail already made its line break.
    if (appendedFrom > 0 && csStatus[appendedFrom - 1] == '\r' && !tail.empty() && tail.front() == '\n')
        tail.remove_prefix(1);

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(PaneForm(std::string(tail)));
    setTextCursor(cursor);
    QScrollBar* bar = verticalScrollBar();
    AllowLastLineOnTop(bar->minimum(), bar->maximum());
    bar->setValue(bar->maximum());
}

void CStatusPane::StatusCleared()
{
    clear();
}

// The pane scrolls until its last line is the first visible one, as the status
// text has always shown its newest line at the top.
void CStatusPane::AllowLastLineOnTop(int min, int max)
{
    if (m_bAdjusting)
        return;
    const int lastLine = blockCount() - 1;
    if (max < lastLine) {
        m_bAdjusting = true;
        verticalScrollBar()->setRange(min, lastLine);
        m_bAdjusting = false;
    }
}
