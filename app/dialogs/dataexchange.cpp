/*
 * Moves values between dialog members and their controls and keeps typed text within a length
 * limit. A CDataExchange serves one pass in one direction, and its first length error turns the
 * calls that follow into no-ops. The validator compares a typed change with the length before it,
 * so text set by the program must come in through CTypedLengthLimit::SetText, as it does when
 * CDataExchange::Text loads a field.
 */
#include "app/dialogs/dataexchange.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

QLabel* MakeTestResultLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("resultLabel"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void GrowToContents(QWidget* window)
{
    QLayout* layout = window->layout();
    if (layout == nullptr)
        return;
    // The layout caches its size, so that is thrown away and computed anew before measuring.
    layout->invalidate();
    layout->activate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                   : layout->totalSizeHint().height();
    if (needed > window->height())
        window->resize(window->width(), needed);
}

QString MaxCharsMessage(int maxChars)
{
    return QStringLiteral("Geben Sie höchstens %1 Zeichen ein.").arg(maxChars);
}

void ShowMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Merilo"), text);
}

CTypedLengthLimit::CTypedLengthLimit(QLineEdit* edit, int maxChars)
    : QValidator(edit), m_iMaxChars(maxChars), m_iLength(edit->text().size())
{
    // The line edit checks a change before it reports it, so the length seen
    // here is still the one before the change.
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_iLength = static_cast<int>(text.size()); });
    edit->setValidator(this);
}

QValidator::State CTypedLengthLimit::validate(QString& input, int& /*pos*/) const
{
    // With a limit of 256 and a loaded text of 300, cutting to 299 passes; typing the character
    // back gives 300 against 299 and is refused.
    if (input.size() <= m_iMaxChars || input.size() <= m_iLength)
        return Acceptable;
    return Invalid;
}

void CTypedLengthLimit::SetText(QLineEdit* edit, const QString& text)
{
    // Raised before setText, because the line edit consults the validator during that call;
    // textChanged then brings it to the real length.
    if (auto* limit = dynamic_cast<CTypedLengthLimit*>(const_cast<QValidator*>(edit->validator())))
        limit->m_iLength = std::max(limit->m_iLength, static_cast<int>(text.size()));
    edit->setText(text);
}

CDataExchange::CDataExchange(QWidget* dialog, bool bSaveAndValidate, const MessageShower& showMessage)
    : m_pDialog(dialog), m_bSaveAndValidate(bSaveAndValidate), m_ShowMessage(showMessage)
{
}

void CDataExchange::Check(QCheckBox* box, int& value)
{
    if (m_bFailed)
        return;
    if (m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void CDataExchange::Text(QLineEdit* edit, std::string& value, int maxChars)
{
    if (m_bFailed)
        return;
    if (!m_bSaveAndValidate) {
        CTypedLengthLimit::SetText(edit, QString::fromStdString(value));
        return;
    }
    const QString text = edit->text();
    // The member takes the text before the check, so after a failure it holds the long one.
    value = text.toStdString();
    if (text.size() <= maxChars)
        return;
    m_bFailed = true;
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    if (m_ShowMessage)
        m_ShowMessage(m_pDialog, MaxCharsMessage(maxChars));
}
