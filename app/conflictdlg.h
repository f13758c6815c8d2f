#pragma once

#include <QDialog>

#include "view/services.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Konflikt": an entry changed differently in the calendar and on the phone.
// Both versions side by side; the user takes one of them or ends the run.
// Closing the dialog any other way cancels, as nothing has changed yet.
class CConflictDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConflictDlg(const SConflictQuestion& question, QWidget* parent = nullptr);

    // Cancel until one of the two versions was taken.
    SConflictAnswer Answer() const;

    QLabel* TitleLabel() const { return m_pTitle; }
    // Both only when the run has more than one conflict, else nullptr.
    QLabel* CountLabel() const { return m_pCount; }
    QCheckBox* ForAllBox() const { return m_pForAll; }
    QPlainTextEdit* CalendarText() const { return m_pCalendarText; }
    QPlainTextEdit* PhoneText() const { return m_pPhoneText; }
    QPushButton* CalendarButton() const { return m_pTakeCalendar; }
    QPushButton* PhoneButton() const { return m_pTakePhone; }
    QPushButton* CancelButton() const { return m_pCancel; }

private:
    void Take(EConflictChoice choice);

    EConflictChoice m_Choice = EConflictChoice::Cancel;
    QLabel* m_pTitle;
    QLabel* m_pCount = nullptr;
    QCheckBox* m_pForAll = nullptr;
    QPlainTextEdit* m_pCalendarText;
    QPlainTextEdit* m_pPhoneText;
    QPushButton* m_pTakeCalendar;
    QPushButton* m_pTakePhone;
    QPushButton* m_pCancel;
};
