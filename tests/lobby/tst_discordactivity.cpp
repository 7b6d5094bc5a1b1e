/*
 * Checks that Lumo::discordText cuts a text to at most a given number of UTF-8 bytes without
 * splitting a character. It also checks that each text setter of DiscordActivity applies that cut
 * to its own field and leaves the other fields empty. The data rows put the limit at 127 and place
 * one-, two-, three- and four-byte characters right at it.
 */
#include "testenv.h"

#include "discordactivity.h"
#include "discordtext.h"

#include <functional>

using Lumo::DiscordActivity;

class TestDiscordActivity final : public QObject
{
    Q_OBJECT

private slots:
    void cutAtCharacterBoundary_data();
    void cutAtCharacterBoundary();
    void everyTextFieldIsCut();
};

void TestDiscordActivity::cutAtCharacterBoundary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QByteArray>("expected");

    // 126 ASCII bytes, one short of the limit, so the next character decides where the cut falls.
    const QString a126(126, QLatin1Char('a'));
    QTest::newRow("short") << QStringLiteral("Terry spawned") << 127 << QByteArray("Terry spawned");
    QTest::newRow("empty") << QString() << 127 << QByteArray();
    QTest::newRow("exactly 127") << a126 + 'b' << 127 << (a126 + 'b').toLatin1();
    QTest::newRow("128 ASCII") << a126 + "bc" << 127 << (a126 + 'b').toLatin1();
    // 125 + 2 bytes for é end exactly at 127, so é stays and x is cut.
    QTest::newRow("two-byte character ends at the limit")
            << a126.left(125) + QStringLiteral("éx") << 127
            << (a126.left(125) + QStringLiteral("é")).toUtf8();
    // 126 + 2 = 128 bytes: é would cross the limit and is dropped whole, not cut into half a
    // character.
    QTest::newRow("two-byte character across the limit")
            << a126 + QStringLiteral("é") << 127 << a126.toLatin1();
    // 125 + 3 = 128 bytes: the three-byte character is dropped whole.
    QTest::newRow("three-byte character across the limit")
            << a126.left(125) + QStringLiteral("€") << 127 << a126.left(125).toLatin1();
    // U+1F525, a surrogate pair in the text and four bytes in UTF-8.
    QTest::newRow("four-byte character across the limit")
            << a126.left(124) + QString::fromUtf8("\xF0\x9F\x94\xA5") << 127
            << a126.left(124).toLatin1();
    // Each ü is two bytes; 63 of them fill 126 bytes, and a 64th would need 128.
    QTest::newRow("only multi-byte characters")
            << QString(100, QChar(0x00FC)) << 127 << QString(63, QChar(0x00FC)).toUtf8();
    // A limit of zero gives an empty result, not an error.
    QTest::newRow("no room") << QStringLiteral("abc") << 0 << QByteArray();
}

void TestDiscordActivity::cutAtCharacterBoundary()
{
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(QByteArray, expected);
    const QByteArray cut = Lumo::discordText(text, maxBytes);
    QCOMPARE(cut, expected);
    // Checked apart from the comparison, so a wrong expected value could not hide an overlong
    // result.
    QVERIFY(cut.size() <= maxBytes);
    // Still valid UTF-8 that reads back as the start of the text.
    QVERIFY(text.startsWith(QString::fromUtf8(cut)));
}

void TestDiscordActivity::everyTextFieldIsCut()
{
    const QString longText = QString(120, QLatin1Char('x')) + QStringLiteral("ääää");
    // 120 + 3 * 2 bytes: the fourth two-byte character would end at byte 128.
    const QByteArray expected = (QString(120, QLatin1Char('x')) + QStringLiteral("äää")).toUtf8();
    // Pairs each setter with its getter, so one loop can set one field and check every field.
    const struct
    {
        const char *name;
        std::function<void(DiscordActivity &)> set;
        std::function<QByteArray(const DiscordActivity &)> get;
    } fields[] = {
            {"details", [&](DiscordActivity &a) { a.setDetails(longText); },
             [](const DiscordActivity &a) { return a.details(); }},
            {"state", [&](DiscordActivity &a) { a.setState(longText); },
             [](const DiscordActivity &a) { return a.state(); }},
            {"large image", [&](DiscordActivity &a) { a.setLargeImage(longText); },
             [](const DiscordActivity &a) { return a.largeImage(); }},
            {"large text", [&](DiscordActivity &a) { a.setLargeText(longText); },
             [](const DiscordActivity &a) { return a.largeText(); }},
            {"party id", [&](DiscordActivity &a) { a.setParty(longText, 1, 30); },
             [](const DiscordActivity &a) { return a.partyId(); }},
            {"join secret", [&](DiscordActivity &a) { a.setJoinSecret(longText); },
             [](const DiscordActivity &a) { return a.joinSecret(); }},
    };
    for (const auto &f : fields) {
        DiscordActivity a;
        f.set(a);
        QVERIFY2(f.get(a) == expected, f.name);
        // Every other field must stay empty, which shows a setter writes only its own field.
        for (const auto &g : fields) {
            if (&g != &f)
                QVERIFY2(g.get(a).isEmpty(), g.name);
        }
    }
}

LUMO_TEST_MAIN_CORE(TestDiscordActivity)
#include "tst_discordactivity.moc"
