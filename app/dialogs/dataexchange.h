#pragma once

#include <QString>
#include <QValidator>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

// The edits of the settings dialogs take at most this many characters.
inline constexpr int kMaxEditChars = 256;

// Shows the line of a failed length check; tests replace it so that no modal
// box blocks them.
using MessageShower = std::function<void(QWidget* parent, const QString& text)>;

// "Geben Sie höchstens 256 Zeichen ein."
QString MaxCharsMessage(int maxChars = kMaxEditChars);
// A warning box titled with the application's name.
void ShowMessageBox(QWidget* parent, const QString& text);

// The line under a "Verbindung testen" button: plain text (a server's or
// Gammu's answer is no markup), wrapped, and selectable for copying a key.
QLabel* MakeTestResultLabel(QWidget* parent);

// Makes a window at least as tall as its layout needs at its present width,
// after a label has grown by a few lines; a window never shrinks by it.
void GrowToContents(QWidget* window);

// Limits what the user types to `maxChars`, but, unlike QLineEdit::setMaxLength,
// keeps a longer text that the dialog itself puts in with setText: such a text
// may still be shortened and then fails the length check on OK.
class CTypedLengthLimit : public QValidator {
public:
    CTypedLengthLimit(QLineEdit* edit, int maxChars = kMaxEditChars);
    State validate(QString& input, int& pos) const override;
    // Puts a text of any length into the edit; it must pass here, or the
    // edit would no longer undo typing past the limit.
    static void SetText(QLineEdit* edit, const QString& text);

private:
    int m_iMaxChars;
    int m_iLength = 0; // length of the text before the edit being checked
};

// Moves values between members and controls in one direction, in the order
// of the calls. In the saving direction the first failed check shows its
// line, puts the focus on the edit and ends the exchange (later calls do
// nothing), so the members after it keep their values.
class CDataExchange {
public:
    CDataExchange(QWidget* dialog, bool bSaveAndValidate, const MessageShower& showMessage);

    void Check(QCheckBox* box, int& value);
    void Text(QLineEdit* edit, std::string& value, int maxChars = kMaxEditChars);
    bool Failed() const { return m_bFailed; }

private:
    QWidget* m_pDialog;
    bool m_bSaveAndValidate;
    const MessageShower& m_ShowMessage;
    bool m_bFailed = false;
};
