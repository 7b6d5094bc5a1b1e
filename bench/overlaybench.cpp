// Times the overlay's onUpdateMessage, as any lobby peer can make a VS
// client call it: the call itself, and the event loop's pass right after it,
// which lays the overlay out and paints it. Offscreen, with the settings'
// defaults, at each screen size in turn.
//
// Two sets of texts:
// - long: a hunt state line of 100 characters against texts of ten million
//   characters;
// - screenful: a screen filled with lines of ordinary hunt texts, each a
//   little wider than the screen (and lines that fit, each a name with an
//   emoji family in it), against the same number of lines made of
//   characters that are dear to lay out (direction marks, zero-width
//   spaces, letters under many combining marks, emoji families, flags, tag
//   sequences and skin tones, carriage returns, and all of them mixed; with
//   a colour emoji font an emoji costs far more than a letter), each line
//   as long as the overlay ever measured of a line or as wide as the screen,
//   whichever is longer. The last column sets each against the ordinary
//   screenful, timed in the same run.
//
//   overlaybench [--screen WxH] [--cases long|screenful|all] [--repetitions N]
//
// Without --screen it runs itself once for 1280x800 and once for 3840x2160.
// Defaults: all cases, 5 repetitions.

#include "livefeedbackoverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Figures
{
    std::vector<double> call;
    std::vector<double> loop;
    std::vector<double> total;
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

double least(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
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
        figures.total.push_back(figures.call.back() + figures.loop.back());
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
    return piece.repeated(std::max<qsizetype>(1, length / piece.size()));
}

struct Case
{
    const char *name;
    QString text;
};

QList<Case> longCases(qsizetype characters)
{
    const QString line = QStringLiteral(" [#1] Terry Limb 2: 2.814 [0:50.000]");
    const QString zeroWidth(1, QChar(0x200B));
    return {
            {"100 characters", line.repeated(3).left(100)},
            {"one line of letters", repeatedTo(line, characters)},
            {"lines of 100 letters", repeatedTo(line.repeated(3).left(99) + '\n', characters)},
            {"lines of 10000 letters", repeatedTo(repeatedTo(line, 9999) + '\n', characters)},
            {"line breaks only", QString(characters, QLatin1Char('\n'))},
            {"a line, then zero-width spaces", line + zeroWidth.repeated(characters)},
            {"lines of 1000 zero-width spaces",
             repeatedTo(zeroWidth.repeated(999) + '\n', characters)},
    };
}

// As many lines as start on the screen, and one more.
QList<Case> screenfulCases(const QFontMetrics &metrics, const QSize &room)
{
    const qsizetype lines = room.height() / std::max(1, metrics.lineSpacing()) + 2;
    // The most units of a line that the overlay measured before it counted
    // clusters.
    const qsizetype measured = qsizetype(room.width()) * 24 / std::max(1, metrics.height());
    const auto screenful = [&](const QString &piece, bool ordinary, bool once = false) {
        const int pieceWidth = std::max(1, metrics.horizontalAdvance(piece));
        const qsizetype wide = (qsizetype(room.width()) * 5 / 4 / pieceWidth + 1) * piece.size();
        const QString line =
                once ? piece : repeatedTo(piece, ordinary ? wide : std::max(wide, measured));
        QString text;
        text.reserve((line.size() + 1) * lines);
        for (qsizetype i = 0; i < lines; ++i)
            text.append(line).append(QLatin1Char('\n'));
        text.chop(1);
        return text;
    };
    const QString hunt = QStringLiteral(" [#1] Terry Limb 2: 2.814 [0:50.000] Captured x3");
    const QString family =
            QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flags = QString::fromUtf16(u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
    const QString tagged = QString::fromUtf16(
            u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
    const QString skinTones = QString::fromUtf16(u"\U0001F44D\U0001F3FD\U0001F44B\U0001F3FF");
    const QString marks50 = QLatin1Char('e') + QString(50, QChar(0x0301));
    const QString marks3 = QString::fromUtf16(u"a\u0323\u0302\u0301");
    const QString directions = QString::fromUtf16(u"\u200E\u200F");
    const QString zeroWidth(1, QChar(0x200B));
    return {
            {"hunt lines", screenful(hunt, true)},
            // Lines that fit, each with a name and a family in it.
            {"names with a family",
             screenful(QStringLiteral(" [#1] Host ") + family + QStringLiteral(" joined"), true,
                       true)},
            {"U+200E U+200F", screenful(directions, false)},
            {"zero-width spaces", screenful(zeroWidth, false)},
            {"letters under 50 marks", screenful(marks50, false)},
            {"letters under 3 marks", screenful(marks3, false)},
            {"ZWJ families", screenful(family, false)},
            {"regional-indicator flags", screenful(flags, false)},
            {"tag sequences", screenful(tagged, false)},
            {"skin-tone sequences", screenful(skinTones, false)},
            {"CRs", screenful(QStringLiteral("\r"), false)},
            // A Devanagari letter makes Qt's finder of clusters part all
            // the others.
            {"a mix",
             screenful(QString::fromUtf16(u"\u0915") + family + flags + tagged + skinTones
                               + directions + zeroWidth + marks3 + marks50 + QLatin1Char('\r')
                               + QStringLiteral("Terry"),
                       false)},
    };
}

int runAt(const QSize &size, const QByteArray &cases, int repetitions, int argc, char **argv)
{
    // Qt reads the platform's arguments as Latin-1, which the path of the
    // system's temporary folder is taken to be.
    QTemporaryDir dir;
    const QString screens = dir.filePath(QStringLiteral("screens.json"));
    QFile file(screens);
    const QByteArray configuration =
            QStringLiteral(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": %1,
                          "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(size.width())
                    .arg(size.height())
                    .toUtf8();
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(configuration) < 0) {
        std::fprintf(stderr, "cannot write the screen's configuration\n");
        return 1;
    }
    file.close();
    // Always this screen: a platform from the environment would size its own.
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
    auto *label = overlay.findChild<QLabel *>(QStringLiteral("lblFeedback"));
    label->ensurePolished();
    const QSize room = overlay.screen()->availableGeometry().size();

    QList<Case> all;
    if (cases != "screenful")
        all += longCases(10000000);
    if (cases != "long")
        all += screenfulCases(label->fontMetrics(), room);

    std::printf("onUpdateMessage, %d repetitions, screen %d x %d, milliseconds\n", repetitions,
                room.width(), room.height());
    std::printf("%-32s %10s %9s %9s %9s %9s %9s %10s %7s\n", "text", "characters", "call min",
                "call med", "loop min", "loop med", "total med", "shown", "x hunt");
    double hunt = 0;
    for (const Case &c : std::as_const(all)) {
        const Figures figures = measure(overlay, c.text, repetitions);
        const double total = median(figures.total);
        if (std::strcmp(c.name, "hunt lines") == 0)
            hunt = total;
        char ratio[16] = "";
        if (hunt > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", total / hunt);
        std::printf("%-32s %10lld %9.2f %9.2f %9.2f %9.2f %9.2f %10lld %7s\n", c.name,
                    static_cast<long long>(c.text.size()), least(figures.call),
                    median(figures.call), least(figures.loop), median(figures.loop), total,
                    static_cast<long long>(label->text().size()), ratio);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QSize screen;
    QByteArray cases = "all";
    int repetitions = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        const QByteArray value = argv[i + 1];
        if (option == "--screen") {
            const QList<QByteArray> sides = value.split('x');
            if (sides.size() == 2)
                screen = QSize(sides.at(0).toInt(), sides.at(1).toInt());
        } else if (option == "--cases") {
            cases = value;
        } else if (option == "--repetitions") {
            repetitions = std::max(1, value.toInt());
        }
    }
    if (screen.isValid())
        return runAt(screen, cases, repetitions, 1, argv);

    QCoreApplication launcher(argc, argv);
    int status = 0;
    for (const char *size : {"1280x800", "3840x2160"}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--screen"), QString::fromLatin1(size), QStringLiteral("--cases"),
                   QString::fromLatin1(cases), QStringLiteral("--repetitions"),
                   QString::number(repetitions)});
        if (!run.waitForFinished(-1) || run.exitCode() != 0)
            status = 1;
    }
    return status;
}
