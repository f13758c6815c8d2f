/*
 * Shows the two versions of one entry side by side and records which one the user takes. The
 * constructor builds everything from the question, and the widgets that only make sense for
 * several conflicts stay null for a single one. The two take buttons go through Take(), which
 * stores the choice and accepts; any other way out leaves the choice at Cancel. The caller runs
 * the dialog first and then reads Answer().
 */
#include "app/conflictdlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// The entry's texts are the user's, never markup.
QLabel* MakeLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Lines the other version does not have are bold: what changed is seen at
// once, whatever else the entry holds.
void ShowVersion(QPlainTextEdit* edit, const std::string& text, const std::string& other)
{
    // Lines are compared as whole strings, wherever they stand: for "A\nB" against "A\nC" the A
    // stays plain and the B turns bold. A line that only moved, or that stands twice here and once
    // there, stays plain.
    const QStringList others = QString::fromStdString(other).split(QLatin1Char('\n'));
    QTextCharFormat plain;
    QTextCharFormat changed;
    changed.setFontWeight(QFont::Bold);
    QTextCursor cursor(edit->document());
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A new document already has one empty block, which takes the first line; a block inserted
        // before it would leave a blank line on top.
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(lines[i], others.contains(lines[i]) ? plain : changed);
    }
}

// Hands back two widgets: the box as the result, for the layout, and the text field inside it
// through the edit reference, which the constructor binds to a member.
QGroupBox* MakeVersion(const QString& title, const QString& name, QPlainTextEdit*& edit, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    edit = new QPlainTextEdit(box);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // An address or a long word must not push the other version out of sight.
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setMinimumSize(200, 80);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(edit);
    return box;
}
} // namespace

CConflictDlg::CConflictDlg(const SConflictQuestion& question, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("conflictDialog"));
    setWindowTitle(QStringLiteral("Konflikt"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Created first: the focus starts on the default answer.
    m_pTakeCalendar = new QPushButton(QStringLiteral("&Kalender-Fassung übernehmen"), this);
    m_pTakeCalendar->setObjectName(QStringLiteral("takeCalendarButton"));
    m_pTakeCalendar->setDefault(true);
    m_pTakePhone = new QPushButton(QStringLiteral("&Telefon-Fassung übernehmen"), this);
    m_pTakePhone->setObjectName(QStringLiteral("takePhoneButton"));
    m_pCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));

    const QString title = question.csTitle.empty() ? QStringLiteral("(ohne Titel)")
                                                   : QString::fromStdString(question.csTitle);
    m_pTitle = MakeLabel(title, QStringLiteral("titleLabel"), this);
    QFont bold = m_pTitle->font();
    bold.setBold(true);
    m_pTitle->setFont(bold);
    auto* header = new QHBoxLayout;
    header->addWidget(m_pTitle, 1);
    // With a single conflict there is nothing to count, and m_pCount stays null.
    if (question.iTotal > 1) {
        m_pCount =
            new QLabel(QStringLiteral("Konflikt %1 von %2").arg(question.iNumber).arg(question.iTotal), this);
        m_pCount->setObjectName(QStringLiteral("countLabel"));
        m_pCount->setAlignment(Qt::AlignRight | Qt::AlignTop);
        header->addWidget(m_pCount, 0, Qt::AlignTop);
    }
    auto* intro = MakeLabel(QStringLiteral("Dieser Eintrag wurde seit dem letzten Abgleich im Kalender und "
                                           "im Telefon verschieden geändert."),
                            QStringLiteral("introLabel"), this);

    auto* versions = new QHBoxLayout;
    versions->addWidget(
        MakeVersion(QStringLiteral("Fassung im Kalender"), QStringLiteral("calendarText"), m_pCalendarText, this));
    versions->addWidget(
        MakeVersion(QStringLiteral("Fassung im Telefon"), QStringLiteral("phoneText"), m_pPhoneText, this));
    // Each text is marked against the other, so a line found in only one version is bold on its
    // own side.
    ShowVersion(m_pCalendarText, question.csCalendar, question.csPhone);
    ShowVersion(m_pPhoneText, question.csPhone, question.csCalendar);

    auto* note =
        MakeLabel(QStringLiteral("Die andere Fassung wird in Konflikte.ics im Statusordner aufbewahrt."),
                  QStringLiteral("noteLabel"), this);

    auto* buttons = new QHBoxLayout;
    // Same condition as for the counter; the tab order below and Answer() both allow for the box
    // being null.
    if (question.iTotal > 1) {
        m_pForAll = new QCheckBox(QStringLiteral("für &alle übernehmen"), this);
        m_pForAll->setObjectName(QStringLiteral("forAllBox"));
        m_pForAll->setToolTip(QStringLiteral("Die gewählte Fassung auch bei den übrigen Konflikten dieses "
                                             "Abgleichs übernehmen, ohne weitere Frage."));
        buttons->addWidget(m_pForAll);
    }
    buttons->addStretch(1);
    buttons->addWidget(m_pTakeCalendar);
    buttons->addWidget(m_pTakePhone);
    buttons->addWidget(m_pCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(intro);
    layout->addLayout(versions, 1);
    layout->addWidget(note);
    layout->addLayout(buttons);

    // m_pForAll may be null here. The loop skips it and links its neighbours directly, so the tab
    // chain runs from Abbrechen to the calendar text.
    QWidget* order[] = {m_pTakeCalendar, m_pTakePhone, m_pCancel, m_pForAll, m_pCalendarText, m_pPhoneText};
    QWidget* previous = nullptr;
    for (QWidget* widget : order) {
        if (widget == nullptr)
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    m_pTakeCalendar->setFocus(Qt::OtherFocusReason);

    connect(m_pTakeCalendar, &QPushButton::clicked, this, [this] { Take(EConflictChoice::Calendar); });
    connect(m_pTakePhone, &QPushButton::clicked, this, [this] { Take(EConflictChoice::Phone); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    // expandedTo() takes the larger value for width and height separately: a hint of 700 x 300
    // opens as 700 x 380.
    resize(sizeHint().expandedTo(QSize(680, 380)));
}

// The choice is stored before accept() ends the dialog, as Answer() is read from it afterwards.
void CConflictDlg::Take(EConflictChoice choice)
{
    m_Choice = choice;
    accept();
}

SConflictAnswer CConflictDlg::Answer() const
{
    SConflictAnswer answer;
    answer.choice = m_Choice;
    // A ticked box does not count on Cancel: there is then no version that could be taken for the
    // rest.
    answer.bForAll = m_Choice != EConflictChoice::Cancel && m_pForAll != nullptr && m_pForAll->isChecked();
    return answer;
}
