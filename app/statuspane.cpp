#include "app/statuspane.h"

#include <QEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace {
// Marks a failure line's block; the text itself stays as the view holds it.
constexpr int kFailureState = 1;

double Luminance(const QColor& colour)
{
    auto channel = [](float c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The hue at the lightness nearest the middle that still reads well on the
// background (the contrast asked of body text).
QColor Readable(float hue, float saturation, const QColor& background)
{
    const bool bDark = StatusColours::Contrast(background, Qt::white) > StatusColours::Contrast(background, Qt::black);
    for (float lightness = bDark ? 0.62f : 0.40f; lightness >= 0.0f && lightness <= 1.0f;
         lightness += bDark ? 0.02f : -0.02f) {
        const QColor colour = QColor::fromHslF(hue, saturation, lightness);
        if (StatusColours::Contrast(colour, background) >= 4.5)
            return colour;
    }
    return bDark ? QColor(Qt::white) : QColor(Qt::black);
}
} // namespace

namespace StatusColours {
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Failure(const QPalette& palette, QPalette::ColorRole background)
{
    return Readable(350.0f / 360.0f, 1.0f, palette.color(QPalette::Active, background));
}

QColor Warning(const QPalette& palette, QPalette::ColorRole background)
{
    return Readable(30.0f / 360.0f, 1.0f, palette.color(QPalette::Active, background));
}
} // namespace StatusColours

CStatusPane::CStatusPane(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("statusPane"));
    setReadOnly(true);
    // A cause at the end of a long line, a path without spaces: all of it in
    // sight at any width, and nothing to scroll sideways.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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

    if (text.empty())
        return;
    m_iDots = 0;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // New text never takes over the red of a failure line before it.
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertText(PaneForm(text));
    setTextCursor(cursor);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CStatusPane::AppendProgress(const QByteArray& tail)
{
    const int dots = std::min<int>(static_cast<int>(tail.count('.')), kMaxDots - m_iDots);
    if (dots <= 0)
        return;
    m_iDots += dots;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertText(QString(dots, QLatin1Char('.')));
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
    format.setForeground(StatusColours::Failure(palette()));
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

void CStatusPane::Recolour()
{
    QTextCharFormat format;
    format.setForeground(StatusColours::Failure(palette()));
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (block.userState() == kFailureState) {
            QTextCursor cursor(block);
            cursor.select(QTextCursor::BlockUnderCursor);
            cursor.mergeCharFormat(format);
        }
}

void CStatusPane::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        Recolour();
}

void CStatusPane::StatusCleared()
{
    clear();
    m_iDots = 0;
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
    // A wrapped line takes several rows: its box, not its number, decides.
    const QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid() || !block.isVisible())
        return false;
    const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
    return box.top() >= -0.5 && box.bottom() <= viewport()->height() + 0.5;
}

void CStatusPane::CommandFinished(bool bOk)
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    if (bOk || m_iFirstFailure < 0 || IsLineVisible(m_iFirstFailure))
        return;
    // One line of what led to it above the failure. The bar counts rows,
    // and a wrapped line has several.
    const QTextBlock before = document()->findBlockByNumber(std::max(0, m_iFirstFailure - 1));
    bar->setValue(before.firstLineNumber());
}

bool CStatusPane::ShowFirstListing()
{
    // A listed entry starts with its date, "fällig" and a date, or "ohne Termin".
    static const QRegularExpression listed(QStringLiteral("^(fällig )?\\d\\d\\.\\d\\d\\.\\d{4} |^ohne Termin "));
    QTextBlock block = document()->begin();
    while (block.isValid() && !listed.match(block.text()).hasMatch())
        block = block.next();
    if (!block.isValid())
        return false;
    // The list's own heading ("Im Telefon fehlende Einträge:") above the
    // kind of entries.
    QTextBlock top = block;
    for (QTextBlock above = block.previous(); above.isValid() && block.blockNumber() - above.blockNumber() <= 6;
         above = above.previous())
        if (above.text().endsWith(QStringLiteral("Einträge:")) && above.text() != QStringLiteral("Kalender-Einträge:") &&
            above.text() != QStringLiteral("ToDo-Einträge:")) {
            top = above;
            break;
        }
    verticalScrollBar()->setValue(top.firstLineNumber());
    return true;
}

void CStatusPane::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool bAtEnd = bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (bAtEnd)
        bar->setValue(bar->maximum());
}
