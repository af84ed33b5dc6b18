// The command bar's search over 1,000,000 catalogued names, in one drive and in 4 drives of
// 250,000 (each name carrying one of the made-up words), through the real CommandBar offscreen
// with Qt Quick's software renderer (which renders on the main thread):
//
// 1. Keystroke to results: the bar holding all but the last character of a query, the last
//    one typed through QTest, until the bar holds the answer for the whole text (its rows are
//    drawn in the next frame, whose cost the typing below includes); beside a direct
//    AppModel::search of the same text on the main thread over the model's shared connection
//    (the baseline). Queries: the prefix
//    "report", a whole made-up word (about 100 names) and its stem (about 2,000). Medians of
//    the rounds (default 21).
// 2. Typing: "report" typed a letter at a time, 80 ms apart, into a freshly made bar (the field
//    reads "r", "re", "rep", "repo", "repor", "report"), until the last answer has shown: the
//    main thread's longest block over the whole (the longest gap between two ticks of a 1 ms
//    timer), and the longest frame drawn meanwhile, 5 rounds.
//
//   command-bar-bench [rounds]
//
// The catalogs are built on first use (about a minute each), in ZEPHRILON_BENCH_DATA when it
// names a folder, where they are kept for later runs; each is copied into a temporary HOME.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTest>
#include <cstdio>

#include "App/Canvas/Canvas.h"
#include "App/Canvas/CommandBarViewModel.h"
#include "App/Model/AppModel.h"
#include "CatalogBenchSupport.h"
#include "ViewBenchSupport.h"

using namespace zephrilon;
using namespace zephrilon::bench;

namespace {

struct Query {
    const char* title;
    QString text;
};

// One command bar over the model, shown in a window of its own with the keyboard focus.
struct Bar {
    explicit Bar(AppModel& model) {
        Canvas::install(engine);
        clock.start();
        QQuickItem* item = showItem(
            engine, window, QStringLiteral("Zephrilon.Canvas"), QStringLiteral("CommandBar"),
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}}, QSize(560, 420));
        bar = item->property("bar").value<CommandBarViewModel*>();
        window.requestActivate();
        waitUntil([this] { return QGuiApplication::focusWindow() == &window; }, "the focus");
    }

    // Whether the bar holds the answer for `text`.
    bool answered(const QString& text) const { return bar->query() == text && !bar->isSearching(); }

    QQmlEngine engine;
    QQuickWindow window;
    QElapsedTimer clock;
    CommandBarViewModel* bar = nullptr;
};

double now(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

void keystrokes(AppModel& model, const QList<Query>& queries, int rounds) {
    Bar shown(model);
    for (const Query& query : queries) {
        QList<double> direct;
        QList<double> answer;
        qsizetype hits = 0;
        for (const QChar letter : query.text.chopped(1)) {
            QTest::keyClick(&shown.window, letter.toLatin1());
        }
        for (int round = 0; round < rounds; ++round) {
            waitUntil([&] { return shown.answered(query.text.chopped(1)); }, "the answer");
            idleFor(50);
            const double start = now(shown.clock);
            hits = model.search(query.text, CommandBarViewModel::limitPerDrive).size();
            direct.append(now(shown.clock) - start);
            idleFor(50);

            double answered = -1;
            const QMetaObject::Connection watch =
                QObject::connect(shown.bar, &CommandBarViewModel::resultsChanged, [&] {
                    if (answered < 0 && shown.answered(query.text)) {
                        answered = now(shown.clock);
                    }
                });
            const double typed = now(shown.clock);
            QTest::keyClick(&shown.window, query.text.back().toLatin1());
            waitUntil([&] { return answered >= 0; }, "the answer");
            QObject::disconnect(watch);
            answer.append(answered - typed);
            QTest::keyClick(&shown.window, Qt::Key_Backspace);
        }
        waitUntil([&] { return shown.answered(query.text.chopped(1)); }, "the answer");
        for (qsizetype typed = 1; typed < query.text.size(); ++typed) {
            QTest::keyClick(&shown.window, Qt::Key_Backspace);
        }
        const double directMedian = median(direct);
        const double answerMedian = median(answer);
        std::printf(
            "  %-28s direct search %7.2f ms | keystroke to the answer %7.2f ms (max %.2f) | "
            "ratio %.2f | %lld hits\n",
            query.title, directMedian, answerMedian,
            *std::max_element(answer.cbegin(), answer.cend()), answerMedian / directMedian,
            qlonglong(hits));
    }
}

void typing(AppModel& model, int rounds) {
    QList<double> longest;
    QList<double> frames;  // the longest frame drawn, of each round
    for (int round = 0; round < rounds; ++round) {
        MainThreadWatch watch;
        Bar shown(model);
        FrameLog log(shown.window, shown.clock);
        idleFor(200);
        watch.reset();
        const double start = now(shown.clock);
        for (const QChar letter : QStringLiteral("report")) {
            QTest::keyClick(&shown.window, letter.toLatin1());
            idleFor(80);
        }
        waitUntil([&] { return shown.answered(QStringLiteral("report")); }, "the answer");
        // Its frame.
        idleFor(200);
        longest.append(watch.longest());
        double frame = 0;
        for (const FrameLog::Frame& drawn : log.frames()) {
            if (drawn.began >= start) {
                frame = std::max(frame, drawn.ended - drawn.began);
            }
        }
        frames.append(frame);
    }
    std::printf(
        "  typing \"report\": the main thread's longest block, median %.2f ms, max %.2f ms; the "
        "longest frame %.2f ms (max %.2f) (%d rounds)\n",
        median(longest), *std::max_element(longest.cbegin(), longest.cend()), median(frames),
        *std::max_element(frames.cbegin(), frames.cend()), rounds);
}

void measure(int driveCount, int rounds) {
    placeCatalog(wordCatalog(driveCount));
    AppModel model;
    model.setDrives(catalogDrives(driveCount));
    std::printf("%s (load average %s):\n",
                driveCount == 1 ? "1,000,000 rows in one drive" : "4 drives of 250,000 rows",
                qPrintable(loadAverage()));
    keystrokes(model,
               {{"prefix \"report\"", QStringLiteral("report")},
                {"infix, a word (~100 names)", Generator::word(0, 0)},
                {"infix, a stem (~2,000)", Generator::stem(0)}},
               rounds);
    typing(model, 5);
}

}  // namespace

int main(int argc, char** argv) {
    return runViewBench(argc, argv, [](const QStringList& arguments) {
        const int rounds = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 21;
        // Built before anything is timed.
        wordCatalog(1);
        wordCatalog(4);
        measure(1, rounds);
        measure(4, rounds);
    });
}
