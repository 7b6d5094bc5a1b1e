// Times the overlay's onUpdateMessage with a hunt state line of 100
// characters against texts of ten million characters, as any lobby peer can
// send them to a VS client: the call itself, and the event loop's pass right
// after it, which lays the overlay out and paints it. Offscreen, on one
// screen of 1920 x 1080, with the settings' defaults.
//
//   overlaybench [repetitions] [characters]     (defaults 7 and 10000000)

#include "livefeedbackoverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Figures
{
    std::vector<double> call;
    std::vector<double> loop;
};

double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each repetition meets the overlay showing another, short text, so that the
// text timed is new to the labels every time.
Figures measure(Lumo::LiveFeedbackOverlay &overlay, const QString &text, int repetitions)
{
    Figures figures;
    for (int i = 0; i < repetitions; ++i) {
        overlay.onUpdateMessage(QStringLiteral(" [#1] Teralyst spawned"));
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        overlay.onUpdateMessage(text);
        figures.call.push_back(milliseconds(timer));
        timer.start();
        QApplication::processEvents();
        figures.loop.push_back(milliseconds(timer));
    }
    return figures;
}

QtMessageHandler defaultHandler = nullptr;

void quietResizes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message != QLatin1String("This plugin does not support propagateSizeHints()"))
        defaultHandler(type, context, message);
}

// Whole copies of piece up to length characters.
QString repeatedTo(const QString &piece, qsizetype length)
{
    return piece.repeated(length / piece.size());
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const qsizetype characters = argc > 2 ? std::max(1000LL, std::atoll(argv[2])) : 10000000;

    // Qt reads the platform's arguments as Latin-1, which the path of the
    // system's temporary folder is taken to be.
    QTemporaryDir dir;
    const QString screens = dir.filePath(QStringLiteral("screens.json"));
    QFile file(screens);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920,
                          "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                < 0) {
        std::fprintf(stderr, "cannot write the screen's configuration\n");
        return 1;
    }
    file.close();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
    // The offscreen platform says at every resize what it cannot do.
    defaultHandler = qInstallMessageHandler(quietResizes);

    // No organisation name: the overlay's settings object then reads no
    // store at all, so the user's own font size and position play no part.
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);

    Lumo::LiveFeedbackOverlay overlay(nullptr, false);
    overlay.showNormal();
    QApplication::processEvents();

    const QString line = QStringLiteral(" [#1] Terry Limb 2: 2.814 [0:50.000]");
    const QString zeroWidth(1, QChar(0x200B));
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
            {"100 characters", line.repeated(3).left(100)},
            {"one line of letters", repeatedTo(line, characters)},
            {"lines of 100 letters", repeatedTo(line.repeated(3).left(99) + '\n', characters)},
            {"lines of 10000 letters", repeatedTo(repeatedTo(line, 9999) + '\n', characters)},
            {"line breaks only", QString(characters, QLatin1Char('\n'))},
            {"a line, then zero-width spaces", line + zeroWidth.repeated(characters)},
            {"lines of 1000 zero-width spaces",
             repeatedTo(zeroWidth.repeated(999) + '\n', characters)},
    };

    std::printf("onUpdateMessage, %d repetitions, screen 1920 x 1080, milliseconds\n", repetitions);
    std::printf("%-34s %10s %10s %10s %10s %10s %10s\n", "text", "characters", "call min",
                "call med", "loop min", "loop med", "shown");
    for (const auto &c : cases) {
        const Figures figures = measure(overlay, c.text, repetitions);
        const QLabel *label = overlay.findChild<QLabel *>(QStringLiteral("lblFeedback"));
        std::printf("%-34s %10lld %10.3f %10.3f %10.3f %10.3f %10lld\n", c.name,
                    static_cast<long long>(c.text.size()),
                    *std::min_element(figures.call.begin(), figures.call.end()),
                    median(figures.call),
                    *std::min_element(figures.loop.begin(), figures.loop.end()),
                    median(figures.loop), static_cast<long long>(label->text().size()));
        std::fflush(stdout);
    }
    return 0;
}
