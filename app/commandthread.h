#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <optional>
#include <string>
#include <type_traits>

#include "view/services.h"

// Runs `function` on the thread of `context` and waits for its answer: a
// question or a dialog asked by a command on the worker thread must appear
// on the window's thread. On that thread itself it is a plain call.
template <typename Function> auto OnThreadOf(QObject* context, Function function)
{
    using Result = std::invoke_result_t<Function>;
    if (QThread::currentThread() == context->thread())
        return function();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, function, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(context, [&result, &function] { result = function(); },
                                  Qt::BlockingQueuedConnection);
        return result;
    }
}

// The view's status pane as seen from any thread: every change becomes a
// signal, which Qt queues when it comes from the worker thread, so that the
// window's pane is only ever touched by the window's thread.
class CQueuedStatusPane : public QObject, public IStatusPane {
    Q_OBJECT
public:
    using QObject::QObject;
    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override;
    void StatusCleared() override { emit Cleared(); }
    void PhaseStarted(const std::string& line) override { emit Phase(QString::fromStdString(line)); }
    void FailureAppended(const std::string& line) override { emit Failure(QString::fromStdString(line)); }
    void Counted(int done, int total) override { emit Count(done, total); }
    void ProgressAppended(const std::string& csStatus, std::size_t appendedFrom) override;
    // A "Nein" is the user's choice: the line stands in the text as any other.
    void DeclinedAppended(const std::string& /*line*/) override {}

signals:
    // The new tail; `bAfterCr` when the text before it ended with CR.
    void Appended(const QByteArray& tail, bool bAfterCr);
    void Progress(const QByteArray& tail);
    void Cleared();
    void Phase(const QString& line);
    void Failure(const QString& line);
    void Count(int done, int total);
};

// The questions, the conflicts, the save-file choice and the settings editor
// of the window, asked on its own thread whichever thread the command runs on.
class CGuiThreadQuestions : public IQuestionBox {
public:
    CGuiThreadQuestions(IQuestionBox& inner, QObject* gui) : m_pInner(&inner), m_pGui(gui) {}
    bool AskOkCancel(const std::string& q) override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->AskOkCancel(q); });
    }
    bool AskYesNo(const std::string& q) override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->AskYesNo(q); });
    }
    bool ConfirmDespiteWarning(const std::string& q) override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->ConfirmDespiteWarning(q); });
    }
    bool ConfirmDestructive(const std::string& q) override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->ConfirmDestructive(q); });
    }

private:
    IQuestionBox* m_pInner;
    QObject* m_pGui;
};

class CGuiThreadSaveFile : public ISaveFileChoice {
public:
    CGuiThreadSaveFile(ISaveFileChoice& inner, QObject* gui) : m_pInner(&inner), m_pGui(gui) {}
    void SetInner(ISaveFileChoice& inner) { m_pInner = &inner; }
    std::optional<std::string> ChooseSaveFile() override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->ChooseSaveFile(); });
    }

private:
    ISaveFileChoice* m_pInner;
    QObject* m_pGui;
};

class CGuiThreadSettings : public ISettingsEditor {
public:
    CGuiThreadSettings(ISettingsEditor& inner, QObject* gui) : m_pInner(&inner), m_pGui(gui) {}
    void EditSettings() override
    {
        OnThreadOf(m_pGui, [&] { m_pInner->EditSettings(); });
    }
    void EditPhoneSettings(const std::string& gammurc) override
    {
        OnThreadOf(m_pGui, [&] { m_pInner->EditPhoneSettings(gammurc); });
    }

private:
    ISettingsEditor* m_pInner;
    QObject* m_pGui;
};

class CGuiThreadConflicts : public IConflictQuestion {
public:
    CGuiThreadConflicts(IConflictQuestion& inner, QObject* gui) : m_pInner(&inner), m_pGui(gui) {}
    std::optional<SConflictAnswer> ResolveConflict(const SConflictQuestion& question) override
    {
        return OnThreadOf(m_pGui, [&] { return m_pInner->ResolveConflict(question); });
    }

private:
    IConflictQuestion* m_pInner;
    QObject* m_pGui;
};

// Lives on the worker thread and runs one command of the view at a time.
class CCommandWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void Finished(int id, bool bOk);
};
