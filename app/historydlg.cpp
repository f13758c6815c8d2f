/*
 * Lists the recorded runs on the left and shows the selected run's file as plain text on the
 * right. List rows and m_Runs share one index, so selecting row n opens the file of run n. Files
 * are read on selection, not when the dialog opens.
 */
#include "app/historydlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CHistoryDlg::CHistoryDlg(const std::string& folder, QWidget* parent)
    : QDialog(parent), m_Runs(RunHistory::List(folder))
{
    setWindowTitle(QStringLiteral("Verlauf"));
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("runList"));
    m_pList->setToolTip(QStringLiteral("Die Läufe der Synchronisation, der neueste zuerst (die neuesten %1 werden "
                                       "aufbewahrt)")
                            .arg(RunHistory::kKept));
    for (const RunHistory::SRun& run : m_Runs)
        m_pList->addItem(QString::fromStdString(run.csWhen + "\n" + run.csResult));
    // This placeholder is row 0 beside an empty m_Runs, so the range check in ShowRun turns it
    // away.
    if (m_Runs.empty())
        m_pList->addItem(QStringLiteral("Noch keine Läufe im Verlauf."));
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(QStringLiteral("runText"));
    m_pText->setReadOnly(true);
    m_pText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* panes = new QHBoxLayout;
    panes->addWidget(m_pList, 2);
    panes->addWidget(m_pText, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes);
    layout->addWidget(buttons);
    resize(900, 500);

    // Connected before row 0 is chosen, so that this first choice already fills the text pane.
    connect(m_pList, &QListWidget::currentRowChanged, this, &CHistoryDlg::ShowRun);
    if (!m_Runs.empty())
        m_pList->setCurrentRow(0);
}

void CHistoryDlg::ShowRun(int row)
{
    // Qt passes -1 when no row is current.
    if (row < 0 || row >= static_cast<int>(m_Runs.size()))
        return;
    QFile file(QString::fromStdString(m_Runs[static_cast<std::size_t>(row)].csFile));
    if (!file.open(QIODevice::ReadOnly)) {
        m_pText->setPlainText(QStringLiteral("Der Lauf konnte nicht gelesen werden."));
        return;
    }
    // Carriage returns go, so that CRLF files show plain line ends.
    m_pText->setPlainText(QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r')));
}
