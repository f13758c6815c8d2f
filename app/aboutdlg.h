#pragma once

#include <QDialog>

// "Info über Merilo": icon, version, rights holder, homepage, OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
