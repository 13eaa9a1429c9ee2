// How fast the window comes up, one `NAME VALUE` line each on stdout and nothing else there:
//   startup_ms.empty            median of the runs, from starting the program's process to the
//                               window painted with all four lists filled, in an empty folder
//   startup_ms.100k             the same in a folder of 100,000 matching files
//   ls_ms.100k                  median time of `ls` listing and sorting that folder, started
//                               the same way
//   startup_ratio.100k_vs_ls    (startup_ms.100k - startup_ms.empty) / ls_ms.100k
//   rss_mb.100k                 resident memory of the program with the 100,000 entries shown
//
//   bench_startup EMPTY_FOLDER BIG_FOLDER [RUNS]     (bench/startup.sh makes the folders)
//
// Each run starts this program again as a child in the folder ("--window"): it starts as the
// program does (ProgramStart, the start main() runs: platform, identity, translations, signals,
// engine, window), and reports when the four lists have painted their entries. Progress goes to
// stderr.
#include "Vavirozazezuvo.h"
#include "processstatus.h"
#include "programstart.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDefaultRuns = 5;

// In the child: reports once every list's viewport has painted with all its entries.
class PaintWatcher : public QObject
{
public:
    PaintWatcher(const QList<TFileListBox *> &lists, int entries) : m_lists(lists), m_entries(entries)
    {
        for (TFileListBox *list : lists)
            list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_reported)
            return false;
        for (int i = 0; i < m_lists.size(); ++i) {
            TFileListBox *list = m_lists[i];
            if (watched == list->viewport() && list->model() && list->model()->rowCount() == m_entries)
                m_painted |= 1u << i;
        }
        if (m_painted == (1u << m_lists.size()) - 1) {
            m_reported = true;
            // After this paint and the rest of the same repaint have gone to the screen.
            QTimer::singleShot(0, [] { report(); });
        }
        return false;
    }

private:
    static void report()
    {
        std::printf("painted %ld\n", processstatus::residentKb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    QList<TFileListBox *> m_lists;
    int m_entries;
    unsigned m_painted = 0;
    bool m_reported = false;
};

int runWindow(int argc, char *argv[], int entries)
{
    std::unique_ptr<PaintWatcher> watcher;
    return ProgramStart::run(argc, argv, [&](TForm1 &window) {
        watcher = std::make_unique<PaintWatcher>(QList<TFileListBox *>{window.VL1, window.VL2, window.VL3, window.VL4}, entries);
    });
}

struct Run
{
    double ms = -1;
    long rssKb = -1;
};

// Starts program in folder and times it to the first line it prints (or to its end, when
// waitForLine is false).
Run timeProcess(const QString &program, const QStringList &arguments, const QString &folder,
                bool waitForLine)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!waitForLine)
        process.setStandardOutputFile(QProcess::nullDevice());
    Run run;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (waitForLine) {
        while (!process.canReadLine() && process.waitForReadyRead(60000)) {
        }
        run.ms = clock.nsecsElapsed() / 1e6;
        const QList<QByteArray> words = process.readLine().trimmed().split(' ');
        if (words.size() == 2 && words[0] == "painted")
            run.rssKb = words[1].toLong();
        else
            run.ms = -1;
        process.waitForFinished(60000);
    } else {
        process.waitForFinished(60000);
        run.ms = clock.nsecsElapsed() / 1e6;
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

int countEntries(const QString &folder)
{
    return QDir(folder).entryList({"*.wav", "*.mp3", "*.wma"}, QDir::Files).size();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv, QByteArray(argv[2]).toInt());

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: bench_startup EMPTY_FOLDER BIG_FOLDER [RUNS]\n");
        return 2;
    }
    const QString emptyFolder = arguments[1];
    const QString bigFolder = arguments[2];
    const int runs = arguments.size() > 3 ? arguments[3].toInt() : kDefaultRuns;
    const QString self = QCoreApplication::applicationFilePath();
    const int bigEntries = countEntries(bigFolder);
    std::fprintf(stderr, "%d entries in %s\n", bigEntries, qPrintable(bigFolder));

    std::vector<double> empty, big, ls;
    long rssKb = -1;
    // One warm-up of each, then the runs interleaved, so that all three see the same machine.
    timeProcess(self, {"--window", QString::number(countEntries(emptyFolder))}, emptyFolder, true);
    timeProcess(self, {"--window", QString::number(bigEntries)}, bigFolder, true);
    for (int i = 0; i < runs; ++i) {
        const Run e = timeProcess(self, {"--window", QString::number(countEntries(emptyFolder))}, emptyFolder, true);
        const Run b = timeProcess(self, {"--window", QString::number(bigEntries)}, bigFolder, true);
        const Run l = timeProcess("ls", {bigFolder}, bigFolder, false);
        if (e.ms < 0 || b.ms < 0) {
            std::fprintf(stderr, "the window did not report painting\n");
            return 1;
        }
        std::fprintf(stderr, "run %d: empty %.1f ms, 100k %.1f ms, ls %.1f ms\n", i + 1, e.ms, b.ms, l.ms);
        empty.push_back(e.ms);
        big.push_back(b.ms);
        ls.push_back(l.ms);
        rssKb = std::max(rssKb, b.rssKb);
    }

    const double emptyMs = median(empty), bigMs = median(big), lsMs = median(ls);
    std::printf("startup_ms.empty %.1f\n", emptyMs);
    std::printf("startup_ms.100k %.1f\n", bigMs);
    std::printf("ls_ms.100k %.1f\n", lsMs);
    std::printf("startup_ratio.100k_vs_ls %.2f\n", (bigMs - emptyMs) / lsMs);
    std::printf("rss_mb.100k %.1f\n", rssKb / 1024.0);
    return 0;
}
