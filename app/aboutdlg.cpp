/*
 * Builds the whole dialog in its constructor: the labels and the OK button are made first, then
 * placed in a grid, and OK closes it through accept().
 */
#include "app/aboutdlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "view/meriloview.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("Info über Merilo"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    // The image is fitted into 48 x 48 with its proportions kept, so one of 96 x 48 would come out
    // as 48 x 24.
    icon->setPixmap(QPixmap(QStringLiteral(":/merilo/merilo.png")).scaled(48, 48, Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignTop);
    auto* version = new QLabel(QStringLiteral("Merilo, Version 0.1"), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    auto* rights = new QLabel(QStringLiteral("Copyright © 2026 Vendrel"), this);
    rights->setObjectName(QStringLiteral("rightsLabel"));
    const QString homepage = QString::fromLatin1(kMeriloHomepage);
    // The address stands twice, as target and as shown text. It is escaped because the label reads
    // markup.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(homepage.toHtmlEscaped()), this);
    link->setObjectName(QStringLiteral("homepageLabel"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 3, 1);
    grid->addWidget(version, 0, 1);
    grid->addWidget(rights, 1, 1);
    // Row 2 holds no label, only the foot of the icon that spans rows 0 to 2; its minimum height
    // sets the link off from the lines above.
    grid->setRowMinimumHeight(2, 12);
    grid->addWidget(link, 3, 1);
    grid->addWidget(buttons, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);
}
