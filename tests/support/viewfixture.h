#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "tests/support/services.h"
#include "tests/support/tempdir.h"
#include "view/meriloview.h"
#include "view/progress.h"

// A view with recording services in an isolated home and working folder.
// The view is the progress window, the counters start at zero.
class MeriloViewTest : public ::testing::Test {
protected:
    MeriloViewTest()
    {
        m_View.SetStatusPane(&m_Pane);
        m_View.SetMessagePump(&m_Pump);
        m_View.SetQuestionBox(&m_Questions);
        m_View.SetGammuApi(&m_Gammu);
        m_View.OnInitialUpdate();
        ProgressTickCounter() = 0;
        ProgressDotCounter() = 0;
    }
    ~MeriloViewTest() override { SetProgressWindow(nullptr); }

    // The status text split at its CR LF breaks (the first element is the
    // empty line the text begins with).
    std::vector<std::string> StatusLines() const;

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CRecordingPane m_Pane;
    CCountingPump m_Pump;
    CScriptedQuestions m_Questions;
    CScriptedGammu m_Gammu;
    CMeriloView m_View{m_Profile};
};

std::vector<std::string> SplitStatus(const std::string& text);
