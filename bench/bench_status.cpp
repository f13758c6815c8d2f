// Appending to the status text in a long run: lines and progress dots into a
// pane that keeps its own copy, as the window and the command line do. Run
// from a release build: bench_status [largest number of lines]. Times are
// processor time, the best of three runs; linear appending takes 5 times as
// long for 5 times the lines.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/profilestore.h"
#include "bench/cpuclock.h"
#include "view/commandids.h"
#include "view/meriloview.h"
#include "view/services.h"

namespace
{

// Keeps its own copy from the appended tails.
class CCopyingPane : public IStatusPane
{
  public:
    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override
    {
        m_Text.append(csStatus, appendedFrom, std::string::npos);
    }
    void StatusCleared() override { m_Text.clear(); }
    std::string m_Text;
};

// n lines, each followed by eleven dots' worth of work (one dot).
double Append(int n)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        CMemoryProfile profile;
        CCopyingPane pane;
        CMeriloView view(profile);
        view.SetStatusPane(&pane);
        const double start = CpuSeconds();
        for (int i = 0; i < n; ++i) {
            view.AddStatusLine("Termin " + std::to_string(i) + " übertragen", i % 100 == 0);
            view.SendMessage(WM_PROGRESS_DOT);
        }
        best = std::min(best, CpuSeconds() - start);
        if (pane.m_Text != view.GetStatus()) {
            std::fprintf(stderr, "pane and status differ\n");
            std::exit(1);
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::printf("%8s %12s\n", "lines", "appending");
    double small = 0, large = 0;
    for (int n : {20000, 100000}) {
        if (n > largest)
            break;
        const double t = Append(n);
        (n == 20000 ? small : large) = t;
        std::printf("%8d %10.4f s\n", n, t);
    }
    if (small > 0 && large > 0)
        std::printf("100,000 / 20,000 lines: %.1fx (linear: 5x)\n", large / small);
    return 0;
}
