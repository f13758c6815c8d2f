#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <string>

#include "view/services.h"

// The status pane: shows the view's status text. It appends only the new tail
// so that long runs stay smooth, and after each append the last line is the
// first visible line.
class CStatusPane : public QPlainTextEdit, public IStatusPane {
    Q_OBJECT
public:
    explicit CStatusPane(QWidget* parent = nullptr);

    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override;
    void StatusCleared() override;

    // The status text as the pane holds it: line ends become LF.
    static QString PaneForm(const std::string& csStatus);
    int FirstVisibleLine() const { return firstVisibleBlock().blockNumber(); }

private:
    void AllowLastLineOnTop(int min, int max);
    bool m_bAdjusting = false;
};
