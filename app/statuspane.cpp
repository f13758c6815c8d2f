#include "app/statuspane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
// Marks a failure line's block; the text itself stays as the view holds it.
constexpr int kFailureState = 1;
} // namespace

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
    AppendTail(QByteArray(csStatus.data() + appendedFrom, static_cast<qsizetype>(csStatus.size() - appendedFrom)),
               appendedFrom > 0 && csStatus[appendedFrom - 1] == '\r');
}

void CStatusPane::AppendTail(const QByteArray& tail, bool bAfterCr)
{
    std::string text = tail.toStdString();
    // A CR at the end of the previous tail already made its line break.
    if (bAfterCr && !text.empty() && text.front() == '\n')
        text.erase(0, 1);

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // New text never takes over the red of a failure line before it.
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertText(PaneForm(text));
    setTextCursor(cursor);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CStatusPane::FailureAppended(const std::string& line)
{
    QTextBlock block = document()->lastBlock();
    block.setUserState(kFailureState);
    QTextCursor cursor(block);
    cursor.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat format;
    format.setForeground(QColor(0xb0, 0x00, 0x20));
    format.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(format);
    if (m_iFirstFailure < 0) {
        m_iFirstFailure = block.blockNumber();
        m_FirstFailureText = QString::fromStdString(line);
    }
}

bool CStatusPane::IsFailureLine(int line) const
{
    return document()->findBlockByNumber(line).userState() == kFailureState;
}

void CStatusPane::StatusCleared()
{
    clear();
    m_iFirstFailure = -1;
    m_FirstFailureText.clear();
}

void CStatusPane::CommandStarted()
{
    m_iFirstFailure = -1;
    m_FirstFailureText.clear();
}

int CStatusPane::VisibleLineCount() const
{
    const int height = fontMetrics().lineSpacing();
    return height > 0 ? std::max(1, viewport()->height() / height) : 1;
}

bool CStatusPane::IsLineVisible(int line) const
{
    const int first = FirstVisibleLine();
    return line >= first && line < first + VisibleLineCount();
}

void CStatusPane::CommandFinished(bool bOk)
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    if (bOk || m_iFirstFailure < 0 || IsLineVisible(m_iFirstFailure))
        return;
    // One line of what led to it above the failure.
    bar->setValue(std::max(0, m_iFirstFailure - 1));
}

void CStatusPane::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool bAtEnd = bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (bAtEnd)
        bar->setValue(bar->maximum());
}
